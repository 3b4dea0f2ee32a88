#include "image/sieve.h"

#include <cmath>
#include <cstring>

#include "record/record_format.h"

RecordVerdict judgeRecord(const uint8_t* record, double maxFrequency,
                          RecordHeaderInfo& info) {
  if (decodeRecordHeader(nullptr, &info, record) != 0) {
    return {false, 0.0, false};
  }
  const double rate = 1.0 / static_cast<double>(info.sampleInterval);
  return {true, rate, static_cast<double>(maxFrequency) < rate};
}

uint64_t sieveRecords(uint8_t* records, uint64_t length, double maxFrequency,
                      SieveCounts* counts) {
  RecordHeaderInfo info;
  const uint64_t count = length / kRecordSize;
  uint64_t kept = 0;
  uint64_t undecodable = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* record = records + i * kRecordSize;
    const RecordVerdict verdict = judgeRecord(record, maxFrequency, info);
    if (verdict.dropped) continue;
    if (!verdict.decoded) ++undecodable;
    if (kept != i)
      std::memcpy(records + kept * kRecordSize, record, kRecordSize);
    ++kept;
  }
  const uint64_t tail = length % kRecordSize;
  if (kept != count && tail > 0) {
    std::memmove(records + kept * kRecordSize, records + count * kRecordSize,
                 tail);
  }
  if (counts != nullptr) *counts = {kept, count - kept, undecodable};
  return kept * kRecordSize + tail;
}

void SieveTally::add(const SieveTally& other) {
  found += other.found;
  kept += other.kept;
  dropped += other.dropped;
  undecodable += other.undecodable;
  bytesBefore += other.bytesBefore;
  bytesAfter += other.bytesAfter;
  trailing += other.trailing;
  for (const auto& [rate, counts] : other.byRate) {
    byRate[rate].kept += counts.kept;
    byRate[rate].dropped += counts.dropped;
  }
  unordered += other.unordered;
}

SieveTally tallyRecords(const uint8_t* records, uint64_t length,
                        double maxFrequency) {
  SieveTally tally;
  RecordHeaderInfo info;
  tally.found = length / kRecordSize;
  tally.bytesBefore = length;
  tally.trailing = length % kRecordSize;
  // Files hold long runs of one rate: the last row found saves a lookup.
  double lastRate = 0.0;
  RateCounts* last = nullptr;
  for (uint64_t i = 0; i < tally.found; ++i) {
    const RecordVerdict verdict =
        judgeRecord(records + i * kRecordSize, maxFrequency, info);
    if (verdict.dropped) {
      ++tally.dropped;
    } else {
      ++tally.kept;
    }
    if (!verdict.decoded) {
      ++tally.undecodable;
      continue;
    }
    if (std::isnan(verdict.rate)) {
      ++tally.unordered;
      continue;
    }
    if (last == nullptr || lastRate != verdict.rate) {
      lastRate = verdict.rate;
      last = &tally.byRate[verdict.rate];
    }
    ++(verdict.dropped ? last->dropped : last->kept);
  }
  tally.bytesAfter = tally.kept * kRecordSize + tally.trailing;
  return tally;
}
