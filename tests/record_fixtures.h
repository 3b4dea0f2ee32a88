// Data records made byte by byte, independent of the decoder.
#ifndef SIEVEDISC_TESTS_RECORD_FIXTURES_H_
#define SIEVEDISC_TESTS_RECORD_FIXTURES_H_

#include <cstdint>
#include <vector>

namespace testfix {

using Bytes = std::vector<uint8_t>;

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
