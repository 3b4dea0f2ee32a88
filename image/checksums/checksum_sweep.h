// One read of an image from its start that digests every block range a
// checksum covers, and the implanted sum, as it goes: the check and the
// renewal both make their sums this way.
#ifndef SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUM_SWEEP_H_
#define SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUM_SWEEP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "image/checksums/checksum_formats.h"
#include "image/checksums/md5.h"
#include "platform/file.h"

// Digests of block ranges and the implanted sum, taken in one read from
// block 0; a hook sees each block before it is digested, and may change
// it, so that a range after it digests the block as changed.
class ChecksumSweep {
 public:
  size_t addRange(uint32_t start, uint32_t end) {
    ranges_.push_back({start, end, false, {}});
    endBlock_ = std::max(endBlock_, end);
    return ranges_.size() - 1;
  }
  void addImplanted(uint64_t covered, uint64_t appUseOffset, int64_t count) {
    implanted_ = true;
    covered_ = covered;
    appUse_ = appUseOffset;
    fragmentCount_ = count;
    fragmentSize_ = count > 0 ? covered / static_cast<uint64_t>(count + 1) : 0;
    const uint64_t blocks =
        (covered + kChecksumBlockSize - 1) / kChecksumBlockSize;
    endBlock_ = std::max<uint32_t>(endBlock_, static_cast<uint32_t>(blocks));
  }
  // Makes the pass go on up to `end` (exclusive), so that the hook sees
  // the blocks before it.
  void reach(uint32_t end) { endBlock_ = std::max(endBlock_, end); }
  std::function<void(uint32_t, uint8_t*)> hook;

  // False when the image ends before the last block a digest needs; the
  // digests whose blocks all came before are done all the same.
  bool run(ImageFile& image);
  // Whether every byte the implanted sum covers was read, so that
  // implantedDigest and the fragments hold.
  bool implantedDone() const { return implantedDone_; }

  bool rangeDone(size_t id) const { return ranges_[id].done; }
  const Md5Digest& rangeDigest(size_t id) const { return ranges_[id].digest; }
  // The implanted sum's digest, and the fragments' characters: by the
  // reader's positions in `checked` order, or one after another as the
  // writer appends them.
  Md5Digest implantedDigest;
  struct Fragment {
    uint64_t number;
    std::string chars;
  };
  std::vector<Fragment> fragments;

 private:
  struct Range {
    uint32_t start;
    uint32_t end;
    bool done;
    Md5Digest digest;
  };
  void finishRanges(uint32_t block);
  void feed(uint32_t block, const uint8_t* data);
  void feedImplanted(uint64_t offset, const uint8_t* data, uint32_t n);
  void takeFragment(uint64_t pieceOffset);
  void finishImplanted();

  std::vector<Range> ranges_;
  std::map<uint32_t, Md5> running_;  // by range start
  uint32_t endBlock_ = 0;
  bool implanted_ = false;
  bool implantedDone_ = false;
  uint64_t covered_ = 0;
  uint64_t appUse_ = 0;
  int64_t fragmentCount_ = 0;
  uint64_t fragmentSize_ = 0;
  uint64_t lastFragment_ = 0;
  Md5 implantedMd5_;
};

#endif  // SIEVEDISC_IMAGE_CHECKSUMS_CHECKSUM_SWEEP_H_
