// How the image fuzzer reads its input, shared with the seed maker.
#ifndef SIEVEDISC_FUZZ_FUZZ_IMAGE_H_
#define SIEVEDISC_FUZZ_FUZZ_IMAGE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/coding.h"

namespace fuzzimage {

// Input: the maximum frequency (4 bytes, little-endian), then the image
// from byte 32768 on.  The 32 KiB before the volume descriptor are never
// read by the walk itself, so they are left out of inputs and taken as
// zeros: that keeps every input small.
constexpr size_t kFrequencyBytes = 4;
constexpr size_t kOmittedHead = 32768;

inline int32_t frequencyOf(const uint8_t* data, size_t size) {
  // A shorter input is read as if zeros followed it.
  uint8_t field[kFrequencyBytes] = {};
  if (size > 0) std::memcpy(field, data, size < kFrequencyBytes ? size : kFrequencyBytes);
  return static_cast<int32_t>(loadLittle32(field));
}

// The other form: after the frequency, the mark "SPRS", then pieces, each
// a block number (4 bytes, little-endian), a length (2 bytes) and that
// many bytes, laid at that block of an image of zeros (blocks of 2048
// bytes; a piece may run over several), so that an input reaches the UDF
// anchor at block 256 and checksums far into the image while it holds only
// the blocks that are not zeros.  Where the pieces end the image ends, at
// most kMaxSparseBlocks blocks; a piece cut short takes what is there.
constexpr char kSparseMark[] = "SPRS";
constexpr size_t kSparseMarkBytes = 4;
constexpr size_t kSparseBlock = 2048;
constexpr uint32_t kMaxSparseBlocks = 1024;

inline bool isSparse(const uint8_t* data, size_t size) {
  return size >= kFrequencyBytes + kSparseMarkBytes &&
         std::memcmp(data + kFrequencyBytes, kSparseMark, kSparseMarkBytes) ==
             0;
}

inline std::vector<uint8_t> sparseImageOf(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image;
  size_t at = kFrequencyBytes + kSparseMarkBytes;
  while (at + 6 <= size) {
    const uint32_t block = loadLittle32(data + at);
    const size_t length = static_cast<size_t>(data[at + 4]) |
                          static_cast<size_t>(data[at + 5]) << 8;
    at += 6;
    const size_t n = length < size - at ? length : size - at;
    if (block < kMaxSparseBlocks) {
      const size_t from = size_t{block} * kSparseBlock;
      const size_t room = size_t{kMaxSparseBlocks} * kSparseBlock - from;
      const size_t put = n < room ? n : room;
      if (image.size() < from + put) image.resize(from + put, 0);
      if (put > 0) std::memcpy(image.data() + from, data + at, put);
    }
    at += n;
  }
  // Whole blocks: a reader of the image's end sees what a producer leaves.
  image.resize((image.size() + kSparseBlock - 1) / kSparseBlock * kSparseBlock,
               0);
  return image;
}

// The image an input stands for, in either form.
inline std::vector<uint8_t> imageOf(const uint8_t* data, size_t size) {
  if (isSparse(data, size)) return sparseImageOf(data, size);
  const size_t rest = size > kFrequencyBytes ? size - kFrequencyBytes : 0;
  std::vector<uint8_t> image(kOmittedHead + rest, 0);
  if (rest > 0) std::memcpy(image.data() + kOmittedHead, data + kFrequencyBytes, rest);
  return image;
}

// The sparse input for an image: every block that is not all zeros, runs
// of them one piece each, up to kMaxSparseBlocks blocks.
inline std::vector<uint8_t> sparseInputOf(int32_t maxFrequency,
                                          const std::vector<uint8_t>& image) {
  uint8_t head[kFrequencyBytes + kSparseMarkBytes];
  storeLittle32(head, static_cast<uint32_t>(maxFrequency));
  std::memcpy(head + kFrequencyBytes, kSparseMark, kSparseMarkBytes);
  std::vector<uint8_t> input(head, head + sizeof head);
  const size_t blocks = std::min<size_t>(
      (image.size() + kSparseBlock - 1) / kSparseBlock, kMaxSparseBlocks);
  const auto blank = [&](size_t b) {
    const size_t end = std::min(image.size(), (b + 1) * kSparseBlock);
    for (size_t i = b * kSparseBlock; i < end; ++i) {
      if (image[i] != 0) return false;
    }
    return true;
  };
  for (size_t b = 0; b < blocks;) {
    if (blank(b)) {
      ++b;
      continue;
    }
    // At most 31 blocks a piece: its length fits in two bytes.
    size_t end = b + 1;
    while (end < blocks && end - b < 31 && !blank(end)) ++end;
    const size_t from = b * kSparseBlock;
    const size_t n = std::min(image.size(), end * kSparseBlock) - from;
    uint8_t piece[6];
    storeLittle32(piece, static_cast<uint32_t>(b));
    piece[4] = static_cast<uint8_t>(n);
    piece[5] = static_cast<uint8_t>(n >> 8);
    input.insert(input.end(), piece, piece + 6);
    input.insert(input.end(), image.begin() + from, image.begin() + from + n);
    b = end;
  }
  // The image's own length, by a last piece of one zero byte in its last
  // block.
  if (blocks > 0 && blank(blocks - 1)) {
    uint8_t end[7] = {};
    storeLittle32(end, static_cast<uint32_t>(blocks - 1));
    end[4] = 1;
    input.insert(input.end(), end, end + 7);
  }
  return input;
}

inline std::vector<uint8_t> inputOf(int32_t maxFrequency,
                                    const std::vector<uint8_t>& image) {
  std::vector<uint8_t> input(kFrequencyBytes);
  storeLittle32(input.data(), static_cast<uint32_t>(maxFrequency));
  if (image.size() > kOmittedHead) {
    // Room first: GCC 12 otherwise sees the copy land past the first bytes'
    // allocation and warns.
    input.reserve(kFrequencyBytes + image.size() - kOmittedHead);
    input.insert(input.end(), image.begin() + kOmittedHead, image.end());
  }
  return input;
}

}  // namespace fuzzimage

#endif  // SIEVEDISC_FUZZ_FUZZ_IMAGE_H_
