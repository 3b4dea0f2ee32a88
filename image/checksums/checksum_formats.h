// The checksums some ISO 9660 images carry beside their data, as text and
// bytes: MD5 checksum tags (each a 2048-byte block whose first line names
// a range of blocks and its MD5), the attributes of Rock Ridge system use
// areas that place a compact array of per-file MD5s, and the MD5 implanted
// as text in the primary volume descriptor's application-use area.
#ifndef SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUM_FORMATS_H_
#define SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUM_FORMATS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/checksums/md5.h"
#include "platform/file.h"

// Checksum tags and the array count in blocks of 2048 bytes.
constexpr uint32_t kChecksumBlockSize = 2048;

// A tag is one line at the very start of its block:
//   ID pos=P range_start=S range_size=N [next=X|session_start=X] md5=H self=H\n
// in decimal and 32 lower-case hex digits.  md5 covers blocks S..S+N-1;
// self covers the line from its start through md5's last digit.  More
// lines may follow the newline.
enum class TagKind {
  kRelocatedSuperblock,  // at block 18 of an image whose session starts later
  kSuperblock,           // after the volume descriptors; next= the tree tag
  kTree,                 // after the directory records; next= the session tag
  kSession,              // after all of the session's data
};

struct ChecksumTag {
  TagKind kind;
  uint32_t pos;
  uint32_t rangeStart;
  uint32_t rangeSize;
  uint32_t next;  // next= or session_start=, 0 when absent
  Md5Digest md5;
  uint32_t md5At;    // where md5's hex digits start in the block
  uint32_t selfAt;   // where self's hex digits start
  uint32_t lineEnd;  // just after the line's newline
};

enum class TagParse {
  kNone,     // no tag's text starts the block
  kDamaged,  // a tag's name starts it, but the line does not parse or its
             // self sum does not match
  kTag,
};

// Reads the tag that starts `block` (kChecksumBlockSize bytes).
TagParse parseChecksumTag(const uint8_t* block, ChecksumTag* tag);

// The tag's name as it starts the line ("libisofs_checksum_tag_v1", ...).
const char* tagName(TagKind kind);

// Puts `md5` into the tag line of `block` and its self sum after it; the
// rest of the block stays.
void restampChecksumTag(uint8_t* block, const ChecksumTag& tag,
                        const Md5Digest& md5);

// A line a run leaves after the session tag's line while the checksums wait
// to be made anew; no checksum covers that block.
extern const char kTagsPendingLine[];
// Where the line is in `block` after the tag line, or 0.
uint32_t findTagsPendingLine(const uint8_t* block, const ChecksumTag& tag);

// --- Rock Ridge system use areas and their attributes ---

// The system use entries of a directory record (its own area after the
// identifier, `skip` bytes left out, and the continuation areas its CE
// entries name, read from `image`), one after another.  `room`: the bytes
// of the block from the record on; a length byte that claims more is cut
// there.
std::vector<uint8_t> systemUseEntries(ImageFile& image, const uint8_t* record,
                                      uint32_t room, uint32_t skip);

// The value of the attribute named `name` ("isofs.ca"; its short form with
// byte 4 for "isofs." matches too) in the AL entries of `entries`.
bool findAttribute(const std::vector<uint8_t>& entries,
                   const std::string& name, std::vector<uint8_t>* value);

// The skip length an SP entry gives, at the start of the root's own record;
// 0 without one.
uint32_t susSkipLength(const std::vector<uint8_t>& rootEntries);

// isofs.ca: the array starts at block `end`, has `count` items of `size`
// bytes; item 0 is the MD5 of blocks start..end-1, the last one the MD5 of
// all items before it.
struct ChecksumArea {
  uint32_t start;
  uint32_t end;
  uint32_t count;
  uint32_t size;
};
bool parseChecksumArea(const std::vector<uint8_t>& value, ChecksumArea* area);
// isofs.cx: a file's index into the array, most significant byte first.
bool parseChecksumIndex(const std::vector<uint8_t>& value, uint32_t* index);

// --- The implanted MD5 ---

// The primary volume descriptor's application-use area: 512 bytes at 883,
// blank (spaces) when unused.  Its text, ';'-separated:
//   ISO MD5SUM = <32 hex>;SKIPSECTORS = <n>;RHLISOSTATUS=<0|1>;
//   FRAGMENT SUMS = <60 chars>;FRAGMENT COUNT = <n>;THIS IS NOT ...!!
// The sum covers the image up to its recorded size (the volume space size,
// big-endian at 84, in 2048-byte blocks) less SKIPSECTORS blocks, with this
// area read as spaces.  The fragment sums: the image is read in pieces of
// 32768 bytes from its start; after the piece at offset O, when
// O / (covered / (count + 1)) names a fragment F other than the last one
// named, the digest so far gives 60/count characters (per byte, the first
// hex digit printf's %x gives) for F, checked at (F - 1) * 60/count.
constexpr uint32_t kAppUseOffset = 883;
constexpr uint32_t kAppUseSize = 512;
constexpr uint32_t kVolumeSpaceSizeBigOffset = 84;
constexpr uint32_t kImplantedPieceSize = 32768;
constexpr uint32_t kFragmentSumsLength = 60;

struct ImplantedSum {
  std::string md5Hex;  // as written, 32 characters
  int64_t skipSectors = 20;
  int64_t fragmentCount = 20;
  int64_t supported = 0;
  std::string fragmentSums;  // 60 characters, as written
  bool hasFragmentSums = false;
  // Where, in the area, the digits the reader takes start: the copy of a
  // key it reads, when the key stands more than once.
  uint32_t md5At = 0;
  uint32_t fragmentSumsAt = 0;
};

// Reads the area as checkisomd5 (1.2) does: key after key through all of
// it but its last byte (zero bytes do not end it), a key given again read
// again until each of the five has been read, numbers as strtol reads them
// up to the next ';'.  False when it holds no sum and skip count, or a sum,
// a skip count or fragment sums that run into the area's last byte.
bool parseImplantedSum(const uint8_t* appUse, ImplantedSum* sum);
// The area `appUse` (kAppUseSize bytes) with the digest and (when
// `fragmentSums` is not empty and the area has them) the fragment
// characters put over the copies parseImplantedSum reads, and a run's note
// taken out; every other byte as it was, other copies of a key and keys
// this reader does not know among them.
std::vector<uint8_t> restampImplantedSum(const uint8_t* appUse,
                                         const std::string& md5Hex,
                                         const std::string& fragmentSums);
// The characters one fragment's digest gives.
std::string fragmentChars(const Md5Digest& digest, size_t count);

// Text a run leaves in the area, after the sum's text, while the sum waits
// to be made anew; readers of the area skip it, and the sum never covers
// the area.
extern const char kImplantedPendingText[];
constexpr uint32_t kImplantedPendingAt = 400;  // past the longest sum text
bool hasImplantedPending(const uint8_t* appUse);

#endif  // SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUM_FORMATS_H_
