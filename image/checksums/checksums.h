// The checksums an image may carry over the bytes a run rewrites: MD5
// checksum tags with their array of per-file MD5s, and an MD5 implanted in
// the primary volume descriptor.  A run checks them before its first write
// and makes anew, after its last, exactly those that verified, so that they
// verify again; those that did not are left as they were.
//
// A run cut short leaves sums that no longer match.  So that a second run
// can still make them anew, a run first leaves a note in bytes no sum
// covers (a line after the session tag's line, and text in the
// application-use area past the implanted sum): a sum that does not match
// while the note is there, and whose own text is whole, was verified when
// a run began, and is remade.  Without the note, a sum that does not match
// is damage or someone else's change, and is left.
#ifndef SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUMS_H_
#define SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUMS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/checksums/checksum_formats.h"
#include "platform/file.h"
#include "util/message_sink.h"
#include "util/run_account.h"

enum class ChecksumState {
  kVerified,  // matches the image
  kPending,   // does not match, but a run's note says it did when the run
              // began: remade like a verified one
  kFailed,    // does not match, or cannot be read: left as it is
};

struct TagCheck {
  ChecksumTag tag;  // as found at block tag.pos
  ChecksumState state;
  std::string why;  // for kFailed
};

struct ArrayCheck {
  bool present = false;
  uint32_t sessionStart = 0;  // the session whose root places it
  ChecksumArea area{};
  ChecksumState state = ChecksumState::kFailed;
  std::string why;
};

struct ImplantedCheck {
  bool present = false;
  uint64_t appUseOffset = 0;  // of the area, in the image
  ImplantedSum sum;
  ChecksumState state = ChecksumState::kFailed;
  std::string why;
};

struct ChecksumCheck {
  std::vector<TagCheck> tags;  // in block order
  // A tag's name where one was due but did not parse, or whose self sum
  // did not match: nothing of that chain is remade.
  std::vector<std::string> damaged;
  ArrayCheck array;  // the one the root at sector 16 places
  // Those of the earlier sessions of an image grown session by session,
  // each placed by its own session's root: judged and remade alike.
  std::vector<ArrayCheck> earlierArrays;
  ImplantedCheck implanted;
  bool tagsPendingNote = false;
  bool implantedPendingNote = false;

  bool any() const {
    return !tags.empty() || !damaged.empty() || array.present ||
           !earlierArrays.empty() || implanted.present;
  }
};

// Finds the tags (the superblock tag in blocks 16..31 of a session; a
// relocated superblock tag there leads to sessions from block 32 on, each
// found the same way; each tag's next= leads to the next), the array that
// the root's isofs.ca attribute places, and the implanted sum, and checks
// each.  Reads the image once from its start, up to the last block a sum
// covers, only when one is there; never writes.
ChecksumCheck checkChecksums(ImageFile& image);

// Leaves the note for each kind of checksum: for the tags only when every
// tag and the array verified (so that a mismatch under the note is always
// a run's doing, never damage that was there before), for the implanted
// sum when it verified.  Call after checkChecksums and before the run's
// first write.  Returns false, after telling `sink` why, when a note could
// not be left; a run cut short then leaves those sums not matching.
bool markChecksumsPending(ImageFile& image, const ChecksumCheck& before,
                          MessageSink& sink);

// After the run's last write: remakes what `before` found verified or
// pending, from the image as it is now: each array's items for the .GZ
// files of its session's root and its own two sums, then the tags in block order (each
// covers only blocks before it), then the implanted sum, which never covers
// its own area.  The notes go with the last write of their kind.  Writes
// only blocks that change; a write that fails is reported to `sink`.
void renewChecksums(ImageFile& image, const ChecksumCheck& before,
                    MessageSink& sink);

// For the preview: one line for each checksum found, what it covers,
// whether it verifies and whether a run would remake it or leave it.
std::vector<std::string> describeChecksums(const ChecksumCheck& check);

// For a run's report: each checksum found, and whether it was made again.
// `notRenewed` says why none was, or is "" when the run remade those that
// verified.
std::vector<ChecksumAccount> checksumAccounts(const ChecksumCheck& check,
                                              const std::string& notRenewed);

// Tells `sink`, as reasons, of each checksum a run leaves as it is because
// it did not verify (describeChecksums' line for it, with why).
void reportUnverifiedChecksums(const ChecksumCheck& check, MessageSink& sink);

#endif  // SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUMS_H_
