// How the image fuzzer reads its input, shared with the seed maker.
#ifndef SIEVEDISC_FUZZ_FUZZ_IMAGE_H_
#define SIEVEDISC_FUZZ_FUZZ_IMAGE_H_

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

inline std::vector<uint8_t> imageOf(const uint8_t* data, size_t size) {
  const size_t rest = size > kFrequencyBytes ? size - kFrequencyBytes : 0;
  std::vector<uint8_t> image(kOmittedHead + rest, 0);
  if (rest > 0) std::memcpy(image.data() + kOmittedHead, data + kFrequencyBytes, rest);
  return image;
}

inline std::vector<uint8_t> inputOf(int32_t maxFrequency,
                                    const std::vector<uint8_t>& image) {
  std::vector<uint8_t> input(kFrequencyBytes);
  storeLittle32(input.data(), static_cast<uint32_t>(maxFrequency));
  if (image.size() > kOmittedHead) {
    input.insert(input.end(), image.begin() + kOmittedHead, image.end());
  }
  return input;
}

}  // namespace fuzzimage

#endif  // SIEVEDISC_FUZZ_FUZZ_IMAGE_H_
