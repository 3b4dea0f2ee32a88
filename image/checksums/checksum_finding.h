// Where an image's checksums are and what they hold, read the same way by
// the check before a run, its notes and the renewal after it; and the one
// way they write the blocks they change.
#ifndef SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUM_FINDING_H_
#define SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUM_FINDING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/checksums/checksum_formats.h"
#include "image/checksums/checksums.h"
#include "image/checksums/md5.h"
#include "platform/file.h"
#include "util/message_sink.h"

// Block `block` of kChecksumBlockSize bytes into `data`; false when it
// cannot be read whole.
bool readChecksumBlock(ImageFile& image, uint32_t block, uint8_t* data);

// The 16 blocks from `sessionStart` + 16 on, where a session's superblock
// tag would be, as far as they could be read.
std::vector<uint8_t> readSessionHead(ImageFile& image, uint32_t sessionStart);

// Adds every tag found, from the first session's `head` (readSessionHead of
// 0) and the sessions a relocated superblock tag leads to, to
// `check->tags`, and each that was due but did not parse to
// `check->damaged`.
void findChecksumTags(ImageFile& image, const std::vector<uint8_t>& head,
                      ChecksumCheck* check);

// A root record with an isofs.cx index into the array.
struct RootFile {
  uint32_t extent;
  uint32_t length;
  uint32_t index;  // into the array
  bool rewritten;  // a .GZ file a run works on
};

struct RootSums {
  bool hasArea = false;
  ChecksumArea area{};
  std::vector<RootFile> files;
};

// The array and the root's files, as the descriptor at sector 16 (the
// first block of `head`) places them.
RootSums findRootSums(ImageFile& image, const std::vector<uint8_t>& head);

// The arrays of the sessions before the newest, where the tags say the
// image was grown session by session (a relocated superblock): each
// session's superblock tag gives its start, and its own root places its
// array.  One the newest session's root places too is not repeated.
void findEarlierArrays(ImageFile& image, ChecksumCheck* check);

// The array's `area.count` items of 16 bytes; false when the image cannot
// hold them or they cannot be read.
bool readChecksumArray(ImageFile& image, const ChecksumArea& area,
                       std::vector<uint8_t>* items);
Md5Digest arrayItem(const std::vector<uint8_t>& items, uint32_t i);
void putArrayItem(std::vector<uint8_t>* items, uint32_t i, const Md5Digest& d);
// What the array's last item must be: the sum of all the items before it.
Md5Digest arrayOwnSum(const std::vector<uint8_t>& items, uint32_t count);

// Fills `check->implanted` (and its note) from the primary volume
// descriptor at the start of `head`, when it holds an implanted sum.
void findImplanted(const std::vector<uint8_t>& head, ChecksumCheck* check);

// The bytes the implanted sum covers; 0 when that leaves nothing to split
// in fragments or the recorded size cannot be read.
uint64_t implantedCovered(ImageFile& image, const ImplantedSum& sum);

// Sets `check->tagsPendingNote` when a session tag carries a run's note.
void findTagsNote(ImageFile& image, ChecksumCheck* check);

// Writes `n` bytes at `at`, and reports a write that comes up short, as
// `what`, to `sink`; returns whether it was written whole.
bool writeChecksumBytes(ImageFile& image, uint64_t at, const uint8_t* data,
                        uint64_t n, const std::string& what, MessageSink& sink);

#endif  // SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUM_FINDING_H_
