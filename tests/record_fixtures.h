// Data records made byte by byte for tests, independent of the decoder.
#ifndef SIEVEDISC_TESTS_RECORD_FIXTURES_H_
#define SIEVEDISC_TESTS_RECORD_FIXTURES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "record/record_format.h"
#include "util/coding.h"

namespace testfix {

using Bytes = std::vector<uint8_t>;

// One record, its big-endian header fields set one by one.
struct TestRecord {
  std::array<uint8_t, kRecordSize> bytes{};

  TestRecord& put8(size_t offset, uint8_t value) {
    bytes[offset] = value;
    return *this;
  }
  TestRecord& put16(size_t offset, uint16_t value) {
    storeBig16(bytes.data() + offset, value);
    return *this;
  }
  TestRecord& put32(size_t offset, uint32_t value) {
    storeBig32(bytes.data() + offset, value);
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

// Header fields that pick a sample interval: numerator table row by record
// type (3: row 0, 2: row 1), numerator column, divisor index.
struct RecordKind {
  uint16_t recordType;
  int16_t divisorIndex;
  int16_t numeratorIndex;
};

// Some kinds with known rates (1 / single-precision interval).
constexpr RecordKind kRate200 = {2, 3, 0};     // 1/200 s: 200.0000045 Hz
constexpr RecordKind kRate100 = {2, 3, 10};    // 2/200 s: 100.0000022 Hz
constexpr RecordKind kRate40 = {2, 3, 16};     // 5/200 s: 39.9999994 Hz
constexpr RecordKind kRate20 = {2, 3, 11};     // 10/200 s: 19.9999997 Hz
constexpr RecordKind kRateTenth = {2, 3, 2};   // 2000/200 s: 0.1 Hz
constexpr RecordKind kRateMinus200 = {2, 3, 1};  // -1/200 s: -200 Hz
constexpr RecordKind kBadType = {7, 3, 0};     // does not decode: stays

// One 1024-byte record of `kind`, its data bytes derived from `seed`.
Bytes makeRecord(RecordKind kind, uint32_t seed);

// The records of `kinds`, one after another, seeds counting from 1.
Bytes makeRecords(const std::vector<RecordKind>& kinds);

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_RECORD_FIXTURES_H_
