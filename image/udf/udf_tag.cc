/*
 * Checks a descriptor's tag and rebuilds it after a change, both through the same checksum and CRC
 * helpers.
 */
#include "image/udf/udf_tag.h"

#include "image/udf/udf_format.h"
#include "util/coding.h"

namespace {

uint8_t tagChecksum(const uint8_t* tag) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kTagSize; ++i) {
    // The checksum byte cannot count itself, so the sum is the same before and after it is stored.
    if (i != kTagChecksumOffset) sum += tag[i];
  }
  return static_cast<uint8_t>(sum);
}

uint16_t descriptorCrc(const uint8_t* descriptor) {
  return crcItuT(descriptor + kTagSize,
                 loadLittle16(descriptor + kTagCrcLengthOffset));
}

}  // namespace

uint16_t crcItuT(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      const bool carry = (crc & 0x8000) != 0;
      crc = static_cast<uint16_t>(crc << 1);
      if (carry) crc ^= 0x1021;
    }
  }
  return crc;
}

uint16_t tagId(const uint8_t* descriptor) {
  return loadLittle16(descriptor + kTagIdOffset);
}

bool tagHolds(const uint8_t* descriptor, uint32_t size, uint32_t location) {
  if (size < kTagSize) return false;
  if (descriptor[kTagChecksumOffset] != tagChecksum(descriptor)) return false;
  if (loadLittle32(descriptor + kTagLocationOffset) != location) return false;
  const uint32_t crcLength = loadLittle16(descriptor + kTagCrcLengthOffset);
  // This bound must come before descriptorCrc, which reads as many bytes as the tag says without a
  // check of its own.
  if (crcLength > size - kTagSize) return false;
  return loadLittle16(descriptor + kTagCrcOffset) == descriptorCrc(descriptor);
}

void resealTag(uint8_t* descriptor) {
  // The CRC goes in first because the checksum covers its two bytes; the other order would leave a
  // stale checksum.
  storeLittle16(descriptor + kTagCrcOffset, descriptorCrc(descriptor));
  descriptor[kTagChecksumOffset] = tagChecksum(descriptor);
}
