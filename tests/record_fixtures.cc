/*
 * Builds whole records as byte vectors, with fixed header values, the caller's kind and seed
 * worked in and pseudo-random data bytes, so that equal arguments give equal records.
 */
#include "tests/record_fixtures.h"

#include <cstddef>

namespace testfix {

Bytes makeRecord(RecordKind kind, uint32_t seed) {
  TestRecord r;
  // The seed shifts both counters alike, so they stay 1000 apart, and the two year-seconds fields
  // stay 1 apart.
  r.put16(kYearOffset, 2026)
      .put16(kCounterScaleOffset, 1)
      .put32(kFirstCounterOffset, 1000 + seed)
      .put32(kFirstYearSecondsOffset, 86400 * 10)
      .put32(kFirstReferenceCounterOffset, 1000)
      .put16(kRecordTypeOffset, kind.recordType)
      .put16(kFlagWordOffset, kFlagWordBit0)  // 16-bit values
      .put16(kDivisorIndexOffset, static_cast<uint16_t>(kind.divisorIndex))
      .put16(kNumeratorIndexOffset, static_cast<uint16_t>(kind.numeratorIndex))
      .put32(kSecondCounterOffset, 2000 + seed)
      .put32(kSecondYearSecondsOffset, 86400 * 10 + 1)
      .put32(kSecondReferenceCounterOffset, 2000)
      .put16(kBoundedWordOffset, 64);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = kRecordHeaderSize; i < kRecordSize; ++i) {
    x = x * 1103515245u + 12345u;
    // The multiplications wrap modulo 2^32; bits 16 to 23 are taken, as the low bits of such a
    // generator repeat after short periods.
    r.bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return Bytes(r.bytes.begin(), r.bytes.end());
}

Bytes makeRecords(const std::vector<RecordKind>& kinds) {
  Bytes all;
  uint32_t seed = 1;
  for (const RecordKind& kind : kinds) {
    const Bytes r = makeRecord(kind, seed++);
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

}  // namespace testfix
