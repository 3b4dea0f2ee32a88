#ifndef SIEVEDISC_RECORD_RECORD_TEST_UTIL_H_
#define SIEVEDISC_RECORD_RECORD_TEST_UTIL_H_

// Test helper: builds data records byte by byte. Fields are written
// big-endian with shifts, independently of the byte-order routines that the
// decoder uses, so that a fault there cannot cancel itself out.

#include <array>
#include <cstddef>
#include <cstdint>

#include "record/record_format.h"

struct TestRecord {
  std::array<uint8_t, kRecordSize> bytes{};

  TestRecord& put8(size_t offset, uint8_t value) {
    bytes[offset] = value;
    return *this;
  }
  TestRecord& put16(size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<uint8_t>(value);
    return *this;
  }
  TestRecord& put32(size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
      bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
    return *this;
  }
  const uint8_t* data() const { return bytes.data(); }
};

// A record whose header decodes with code 0 and the sample interval
// intervalNumerators[row][numeratorIndex] / intervalDivisors[divisorIndex],
// the row following from `recordType` (2 or 3) and `divisorIndex`. Its data
// bytes are filled with `fill` so that records can be told apart.
inline TestRecord makeDataRecord(uint16_t recordType, int16_t divisorIndex,
                                 int16_t numeratorIndex, uint8_t fill = 0) {
  TestRecord record;
  for (size_t i = kRecordHeaderSize; i < kRecordSize; ++i) {
    record.bytes[i] = fill;
  }
  record.put16(kYearOffset, 2000)
      .put16(kCounterScaleOffset, 1)
      .put32(kFirstYearSecondsOffset, 86400)
      .put32(kSecondCounterOffset, 1)
      .put32(kSecondYearSecondsOffset, 86400)
      .put16(kRecordTypeOffset, recordType)
      .put16(kFlagWordOffset, kFlagWordBit0)
      .put16(kDivisorIndexOffset, static_cast<uint16_t>(divisorIndex))
      .put16(kNumeratorIndexOffset, static_cast<uint16_t>(numeratorIndex));
  return record;
}

#endif  // SIEVEDISC_RECORD_RECORD_TEST_UTIL_H_
