#include "util/day_time.h"

namespace {

constexpr int64_t kEpochYear = 1970;

// Rounds toward minus infinity (for a positive divisor), so that years
// before year 0 are counted by the same rule as the others.
int64_t floorDivide(int64_t dividend, int64_t divisor) {
  int64_t quotient = dividend / divisor;
  if (dividend % divisor != 0 && dividend < 0) --quotient;
  return quotient;
}

// A running count of leap years: the difference of two values is the number
// of leap years in the half-open span of years between them.
int64_t leapYearsThrough(int64_t year) {
  return floorDivide(year, 4) - floorDivide(year, 100) + floorDivide(year, 400);
}

// Days from 1 January 1970 to 1 January of `year`, negative before 1970.
// Counted in closed form rather than one year at a time: the same sum, but
// constant time for every year a day number can hold.
int64_t daysBeforeYear(int64_t year) {
  return (year - kEpochYear) * 365 + leapYearsThrough(year - 1) -
         leapYearsThrough(kEpochYear - 1);
}

}  // namespace

double utilYearDayToTime(int32_t yyyyddd) {
  // Widened first: yyyyddd - 1 must not overflow for the lowest day number.
  const int64_t dayNumber = yyyyddd;
  // Truncating division and remainder are what define the day numbers below
  // zero, so they are kept even where they are not calendar-true.
  const int64_t year = dayNumber / 1000;
  const int64_t dayOffset = (dayNumber - 1) % 1000;
  // Both terms are whole and far below 2^53, so the product is exact.
  return static_cast<double>(daysBeforeYear(year) + dayOffset) * 86400.0;
}

void utilBrokenDownToTime(UtilBrokenDownTime& record) {
  // The order of the additions is part of the result: only the last one can
  // round, once the single-precision seconds bring in a fraction.
  record.epochSeconds =
      ((utilYearDayToTime(record.yearDay) + record.minute * 60.0) +
       record.hour * 3600.0) +
      static_cast<double>(record.seconds);
}

double utilYdhmsmToTime(int32_t year, int32_t day, int32_t hour, int32_t minute,
                        int32_t second, int32_t millisecond) {
  const int32_t dayOfYear = day == 0 ? 1 : day;
  // Two's complement wrap-around, done in unsigned arithmetic because signed
  // overflow is undefined.
  const uint32_t wrappedDayNumber =
      static_cast<uint32_t>(year) * 1000u + static_cast<uint32_t>(dayOfYear);
  UtilBrokenDownTime record{};
  record.yearDay = static_cast<int32_t>(wrappedDayNumber);
  record.hour = hour;
  record.minute = minute;
  // Multiplied by 0.001 rather than divided by 1000, and rounded to single
  // precision once: callers rely on exactly this value.
  record.seconds = static_cast<float>(millisecond * 0.001 + second);
  utilBrokenDownToTime(record);
  return record.epochSeconds;
}
