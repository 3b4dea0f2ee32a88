#ifndef SIEVEDISC_UTIL_DAY_TIME_H_
#define SIEVEDISC_UTIL_DAY_TIME_H_

#include <cstdint>

// Calendar positions to epoch seconds: seconds since 1970-01-01 00:00:00 as a
// double, negative before it. Days follow the Gregorian calendar extended
// backwards (proleptic); every day has 86400 seconds; there are no time zones
// and no leap seconds. None of these operations can fail and none allocates.
//
// A day number ("yyyyddd") is year * 1000 + day of year, the day counting
// from 1 for 1 January: 1972060 is 29 February 1972. Days past the end of a
// year are not rejected; they run on into the following year. Day numbers
// below zero are split by truncating division, so they do not name
// calendar-true days: -999 (year -1, day 1) gives the same as 1 (year 0,
// day 1).

// The broken-down time that utilBrokenDownToTime works on. Only
// `epochSeconds` is written; the other members are inputs and no range is
// checked (25 hours count as 90000 seconds).
struct UtilBrokenDownTime {
  double epochSeconds;  // result
  int32_t yearDay;      // day number, year * 1000 + day of year
  int32_t hour;         // hours into the day
  int32_t minute;       // minutes into the hour
  float seconds;        // seconds into the minute, with fraction
};

// Epoch seconds of 00:00:00 of the day named by `yyyyddd`. The result is a
// whole number of seconds and exact.
double utilYearDayToTime(int32_t yyyyddd);

// Sets `record.epochSeconds` to
// ((day start + minute * 60) + hour * 3600) + seconds, in double precision
// and in exactly that order.
void utilBrokenDownToTime(UtilBrokenDownTime& record);

// Epoch seconds of the given year, day of year (0 is taken as 1), hour,
// minute, second and millisecond. The second and millisecond are combined
// into single-precision seconds first, so the result carries that rounding:
// one millisecond past the epoch gives 0.001000000047497451... The day number
// year * 1000 + day wraps as 32-bit two's complement when it does not fit.
double utilYdhmsmToTime(int32_t year, int32_t day, int32_t hour, int32_t minute,
                        int32_t second, int32_t millisecond);

#endif  // SIEVEDISC_UTIL_DAY_TIME_H_
