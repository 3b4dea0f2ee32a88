#include "record/time_tag.h"

#include "util/day_time.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
// Day 366 is accepted in every year; there is no leap-year test.
constexpr uint32_t kLastYearSecond = 367 * kSecondsPerDay - 1;

// The counter difference with its sign, exact: the difference of two 32-bit
// counters needs 33 bits, which the double holds without wrap-around.
double counterDifference(const TimeTag& tag) {
  if (tag.counter >= tag.referenceCounter) {
    return static_cast<double>(tag.counter - tag.referenceCounter);
  }
  return -static_cast<double>(tag.referenceCounter - tag.counter);
}

// Day 0 of the tag's year, one day before 1 January, in whole seconds.
// Held in 64 bits so that years outside 1902..2038 get their true start
// rather than overflowing.
int64_t yearBase(int16_t year) {
  const double yearStart = utilYdhmsmToTime(year, 0, 0, 0, 0, 0);
  return static_cast<int64_t>(yearStart) - kSecondsPerDay;
}

double tagTime(const TimeTag& tag) {
  const double elapsed =
      (counterDifference(tag) * static_cast<double>(tag.counterScale)) * 0.001;
  if (tag.year == kTimeTagNoYear) {
    return elapsed + static_cast<double>(tag.yearSeconds);
  }
  return (static_cast<double>(yearBase(tag.year)) + elapsed) +
         static_cast<double>(tag.yearSeconds);
}

uint32_t tagFlags(const TimeTag& tag) {
  if (tag.status < 0) return kTagFlagStatusNegative;
  uint32_t flags = 0;
  if (tag.referenceCounter > tag.counter) flags = kTagFlagCounterBehind;
  if (tag.yearSeconds < kSecondsPerDay) {
    flags |= kTagFlagBeforeYear | kTagFlagSecondsOutOfRange;
  }
  if (tag.year != kTimeTagNoYear && tag.yearSeconds > kLastYearSecond) {
    flags |= kTagFlagAfterYear | kTagFlagSecondsOutOfRange;
  }
  return flags;
}

}  // namespace

void evaluateTimeTag(const DecoderContext* context, TimeTag* tag) {
  if (tag == nullptr) return;
  // The time is kept whatever the status turns out to be.
  tag->time = tagTime(*tag);
  lookupTagStatus(context, tag);
  tag->flags = tagFlags(*tag);
}

void lookupTagStatus(const DecoderContext* context, TimeTag* tag) {
  if (tag == nullptr) return;
  tag->status = kTagStatusUnresolved;
  if (context == nullptr || context->statusTable == nullptr) return;
  const StatusTable& table = *context->statusTable;
  // A matching entry that itself says "unresolved" does not end the search:
  // a later entry for the same code may still resolve it.
  for (uint32_t i = 0; i < table.entryCount; ++i) {
    const StatusEntry& entry = *table.entries[i];
    if (entry.code == tag->statusCode) tag->status = entry.value;
    if (tag->status != kTagStatusUnresolved) return;
  }
}
