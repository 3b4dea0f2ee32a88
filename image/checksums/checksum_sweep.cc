/*
 * Reads the image piece by piece from block 0 and feeds each block to the running digests that
 * want it. Ranges and the implanted sum are registered first, then run() is called once, as it
 * does not reset the digests; results are read from the hook or afterwards.
 */
#include "image/checksums/checksum_sweep.h"

#include <algorithm>

namespace {

constexpr uint32_t kPiece = kImplantedPieceSize;
constexpr uint32_t kBlocksPerPiece = kPiece / kChecksumBlockSize;

}  // namespace

// `end` is exclusive, so this must come before `block` is fed. Ranges with one start share a
// running digest, hence the copy: 0..100 and 0..200 both use running_[0], which goes on after
// block 100.
void ChecksumSweep::finishRanges(uint32_t block) {
  for (Range& r : ranges_) {
    if (!r.done && r.end == block) {
      Md5 copy = running_[r.start];
      r.digest = copy.final();
      r.done = true;
    }
  }
}

void ChecksumSweep::feed(uint32_t block, const uint8_t* data) {
  for (auto& [start, md5] : running_) {
    if (start <= block) md5.update(data, kChecksumBlockSize);
  }
}

void ChecksumSweep::feedImplanted(uint64_t offset, const uint8_t* data,
                                  uint32_t n) {
  if (offset >= covered_) return;
  n = static_cast<uint32_t>(std::min<uint64_t>(n, covered_ - offset));
  // The sum never covers its own text: the area reads as spaces.
  std::vector<uint8_t> copy(data, data + n);
  // Only the overlap of this block and the area is blanked, in the copy, so `data` keeps its
  // bytes.
  for (uint64_t i = std::max(offset, appUse_);
       i < std::min(offset + n, appUse_ + kAppUseSize); ++i) {
    copy[i - offset] = ' ';
  }
  implantedMd5_.update(copy.data(), n);
}

// Taken after a piece is fed, when its start lies in a new fragment; number 0 yields none. With
// fragmentSize_ 100 and 40-byte pieces, the first is taken at offset 120, over 160 bytes.
void ChecksumSweep::takeFragment(uint64_t pieceOffset) {
  if (fragmentCount_ <= 0 || fragmentSize_ == 0) return;
  const uint64_t number = pieceOffset / fragmentSize_;
  if (number == lastFragment_) return;
  lastFragment_ = number;
  Md5 copy = implantedMd5_;
  fragments.push_back(
      {number,
       fragmentChars(copy.final(), kFragmentSumsLength /
                                       static_cast<size_t>(fragmentCount_))});
}

bool ChecksumSweep::run(ImageFile& image) {
  for (const Range& r : ranges_) running_.emplace(r.start, Md5());
  std::vector<uint8_t> piece(kPiece);
  for (uint32_t first = 0; first < endBlock_; first += kBlocksPerPiece) {
    const uint32_t blocks = std::min(kBlocksPerPiece, endBlock_ - first);
    const uint64_t offset = uint64_t{first} * kChecksumBlockSize;
    const uint64_t bytes = uint64_t{blocks} * kChecksumBlockSize;
    const uint64_t got = image.readAt(offset, piece.data(), bytes);
    // The whole blocks that came are taken in even when the piece is cut
    // short: a digest they complete is done whatever lies further on.
    const uint32_t whole = static_cast<uint32_t>(got / kChecksumBlockSize);
    for (uint32_t k = 0; k < whole; ++k) {
      uint8_t* data = piece.data() + uint64_t{k} * kChecksumBlockSize;
      // The order matters: the hook can use digests of ranges ending here, and its changes reach
      // the digests fed next.
      finishRanges(first + k);
      if (hook) hook(first + k, data);
      feed(first + k, data);
      if (implanted_) {
        feedImplanted(offset + uint64_t{k} * kChecksumBlockSize, data,
                      kChecksumBlockSize);
      }
    }
    if (whole < blocks) {
      finishRanges(first + whole);
      if (implanted_ && offset < covered_ &&
          offset + uint64_t{whole} * kChecksumBlockSize >= covered_) {
        takeFragment(offset);
        finishImplanted();
      }
      return false;
    }
    if (implanted_ && offset < covered_) {
      takeFragment(offset);
      if (offset + bytes >= covered_) finishImplanted();
    }
  }
  // A range ending at endBlock_ has no later block in the loop to close it.
  finishRanges(endBlock_);
  return true;
}

void ChecksumSweep::finishImplanted() {
  implantedDigest = implantedMd5_.final();
  implantedDone_ = true;
}
