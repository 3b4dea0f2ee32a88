#include "util/day_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

struct YearDayCase {
  int32_t dayNumber;
  double expected;
  const char* day;
};

// Exact results: every value is a whole number of seconds.
const YearDayCase kYearDayCases[] = {
    {1970001, 0.0, "1970-01-01"},
    {1970365, 31449600.0, "1970-12-31"},
    {1970366, 31536000.0, "day 366 of 1970 runs on to 1971-01-01"},
    {1971001, 31536000.0, "1971-01-01"},
    {1972060, 68169600.0, "1972-02-29"},
    {1900060, -2203891200.0, "1900-03-01, 1900 is no leap year"},
    {2000060, 951782400.0, "2000-02-29, 2000 is a leap year"},
    {2000061, 951868800.0, "2000-03-01"},
    {2001001, 978307200.0, "2001-01-01"},
    {2100060, 4107542400.0, "2100-03-01, 2100 is no leap year"},
    {1969365, -86400.0, "1969-12-31"},
    {1969001, -31536000.0, "1969-01-01"},
    {1900001, -2208988800.0, "1900-01-01"},
    {1, -62167219200.0, "1 January of year 0"},
    {-999, -62167219200.0, "year -1 day 1 truncates to year 0 day 1"},
    {-1001, -62198928000.0, "year -1, offset -2 days"},
    {std::numeric_limits<int32_t>::max(), 67705906579200.0, "highest"},
    {std::numeric_limits<int32_t>::min(), -67830241190400.0, "lowest"},
};

TEST(UtilYearDayToTime, MatchesCalendarTable) {
  for (const YearDayCase& c : kYearDayCases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(utilYearDayToTime(c.dayNumber), c.expected) << c.dayNumber;
  }
}

bool isLeapYear(int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1970 to 1 January of every year in [first, last], summed one
// year at a time outward from 1970.
std::vector<int64_t> daysBeforeEachYear(int32_t first, int32_t last) {
  std::vector<int64_t> days(last - first + 1);
  int64_t sum = 0;
  for (int32_t year = 1970; year <= last; ++year) {
    days[year - first] = sum;
    sum += isLeapYear(year) ? 366 : 365;
  }
  sum = 0;
  for (int32_t year = 1969; year >= first; --year) {
    sum -= isLeapYear(year) ? 366 : 365;
    days[year - first] = sum;
  }
  return days;
}

// Every year a 16-bit year field can hold, checked against the year-by-year
// sum, on the first and the last day of year that keeps the same year after
// truncating division.
TEST(UtilYearDayToTime, AgreesWithYearByYearSumForSixteenBitYears) {
  constexpr int32_t kFirst = std::numeric_limits<int16_t>::min();
  constexpr int32_t kLast = std::numeric_limits<int16_t>::max();
  const std::vector<int64_t> days = daysBeforeEachYear(kFirst, kLast);
  for (int32_t year = kFirst; year <= kLast; ++year) {
    const int64_t daysBefore = days[year - kFirst];
    if (year >= 0) {
      ASSERT_EQ(utilYearDayToTime(year * 1000 + 1), daysBefore * 86400.0)
          << year;
      ASSERT_EQ(utilYearDayToTime(year * 1000 + 999),
                (daysBefore + 998) * 86400.0)
          << year;
    }
    if (year <= 0) {
      // Below zero the remainder of (yyyyddd - 1) takes the dividend's sign.
      ASSERT_EQ(utilYearDayToTime(year * 1000 - 1), (daysBefore - 2) * 86400.0)
          << year;
      ASSERT_EQ(utilYearDayToTime(year * 1000 - 999), daysBefore * 86400.0)
          << year;
    }
  }
}

struct YdhmsmCase {
  int32_t year, day, hour, minute, second, millisecond;
  double expected;
};

const YdhmsmCase kYdhmsmCases[] = {
    {1970, 0, 0, 0, 0, 0, 0.0},  // day 0 is read as day 1
    {2000, 0, 0, 0, 0, 0, 946684800.0},
    {2000, 61, 12, 30, 15, 250, 951913815.25},
    // The single-precision value of 0.001, not 0.001.
    {1970, 1, 0, 0, 0, 1, 0.001000000047497451305389404296875},
    // The seconds are held as 59.99900054931640625.
    {2007, 155, 23, 59, 59, 999, 1181001599.99900054931640625},
    {1970, 1, 0, 0, 0, 1500, 1.5},
    // Second and milliseconds summed in double, then rounded once; rounding
    // the milliseconds alone first would give 1.11100006103515625.
    {1970, 1, 0, 0, 1, 111, 1.11099994182586669921875},
    {1969, 365, 23, 59, 59, 0, -1.0},
    {1970, 1, 25, 0, 0, 0, 90000.0},  // no range check on the hour
    {1970, 1, 0, -1, 0, 0, -60.0},
    {1901, 0, 0, 0, 0, 0, -2177452800.0},
    {2039, 0, 0, 0, 0, 0, 2177452800.0},
};

TEST(UtilYdhmsmToTime, MatchesTable) {
  for (const YdhmsmCase& c : kYdhmsmCases) {
    SCOPED_TRACE(testing::Message()
                 << c.year << ", " << c.day << ", " << c.hour << ", "
                 << c.minute << ", " << c.second << ", " << c.millisecond);
    EXPECT_EQ(utilYdhmsmToTime(c.year, c.day, c.hour, c.minute, c.second,
                               c.millisecond),
              c.expected);
  }
}

// 2147484 * 1000 + 1 does not fit in 32 bits; the day number wraps to
// -2147483295 as two's complement arithmetic would give it.
TEST(UtilYdhmsmToTime, DayNumberWrapsAroundInThirtyTwoBits) {
  EXPECT_EQ(utilYdhmsmToTime(2147484, 1, 0, 0, 0, 0),
            utilYearDayToTime(-2147483295));
  EXPECT_EQ(utilYearDayToTime(-2147483295), -67830210691200.0);
}

TEST(UtilBrokenDownToTime, AddsTimeOfDayAndWritesOnlyTheResult) {
  UtilBrokenDownTime record{-7.0, 1972060, 25, 61, 0.5f};
  utilBrokenDownToTime(record);
  EXPECT_EQ(record.epochSeconds, 68169600.0 + 25 * 3600.0 + 61 * 60.0 + 0.5);
  EXPECT_EQ(record.yearDay, 1972060);
  EXPECT_EQ(record.hour, 25);
  EXPECT_EQ(record.minute, 61);
  EXPECT_EQ(record.seconds, 0.5f);
}

// The single-precision seconds enter the sum unchanged, and last: 2106-02-07
// starts just below 2^32 and noon lies above it, where a double's step grows
// from 2^-21 to 2^-20. Adding the 0.001 before the hours would round it twice
// and give 4294987200.000999...
TEST(UtilBrokenDownToTime, AddsSecondsLast) {
  UtilBrokenDownTime record{0.0, 2106038, 12, 0, 0.001f};
  utilBrokenDownToTime(record);
  EXPECT_EQ(record.epochSeconds, 4294987200.001);
}

}  // namespace
