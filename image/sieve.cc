/*
 * Compacts a buffer of fixed-size records in place, leaving out those sampled faster than a
 * maximum, or only counts what that would leave. judgeRecord decides for both paths, so they agree
 * on the same input. RecordSieve keeps its positions between calls, so a growing buffer can be
 * judged in steps; finish comes last, because it also moves the partial record.
 */
#include "image/sieve.h"

#include <cmath>
#include <cstring>


RecordVerdict judgeRecord(const uint8_t* record, double maxFrequency,
                          RecordHeaderInfo& info) {
  if (decodeRecordHeader(nullptr, &info, record) != 0) {
    return {false, 0.0, false};
  }
  const double rate = 1.0 / static_cast<double>(info.sampleInterval);
  return {true, rate, static_cast<double>(maxFrequency) < rate};
}

void RecordSieve::judge(uint8_t* records, uint64_t length) {
  RecordHeaderInfo info;
  const uint64_t count = length / kRecordSize;
  // judged_ outlives the call, so a record still incomplete at this length is left for a later
  // one.
  for (; judged_ < count; ++judged_) {
    const uint8_t* record = records + judged_ * kRecordSize;
    const RecordVerdict verdict = judgeRecord(record, maxFrequency_, info);
    if (verdict.dropped) continue;
    if (!verdict.decoded) ++undecodable_;
    // kept_ never passes judged_, so a copy overwrites nothing unjudged: if record 1 of 0 to 2 is
    // dropped, record 2 lands in slot 1.
    if (kept_ != judged_) {
      std::memcpy(records + kept_ * kRecordSize, record, kRecordSize);
    }
    ++kept_;
  }
}

uint64_t RecordSieve::finish(uint8_t* records, uint64_t length,
                             SieveCounts* counts) {
  judge(records, length);
  const uint64_t tail = length % kRecordSize;
  // With 1024-byte records, length 3772 and one of three dropped, the 700 tail bytes move from
  // 3072 to 2048, and 2748 is returned.
  if (kept_ != judged_ && tail > 0) {
    std::memmove(records + kept_ * kRecordSize, records + judged_ * kRecordSize,
                 tail);
  }
  if (counts != nullptr) *counts = {kept_, judged_ - kept_, undecodable_};
  return kept_ * kRecordSize + tail;
}

uint64_t sieveRecords(uint8_t* records, uint64_t length, double maxFrequency,
                      SieveCounts* counts) {
  RecordSieve sieve(maxFrequency);
  return sieve.finish(records, length, counts);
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
    // A NaN key would break the ordering std::map relies on.
    if (std::isnan(verdict.rate)) {
      ++tally.unordered;
      continue;
    }
    // The null test covers a first rate of 0.0, which equals the initial lastRate. Map insertions
    // leave last valid.
    if (last == nullptr || lastRate != verdict.rate) {
      lastRate = verdict.rate;
      last = &tally.byRate[verdict.rate];
    }
    ++(verdict.dropped ? last->dropped : last->kept);
  }
  tally.bytesAfter = tally.kept * kRecordSize + tally.trailing;
  return tally;
}
