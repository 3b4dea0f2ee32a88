// The system clock, as calendar fields in UTC.
#ifndef SIEVEDISC_PLATFORM_CLOCK_H_
#define SIEVEDISC_PLATFORM_CLOCK_H_

struct UtcTime {
  int year;
  int month;  // 1 to 12
  int day;    // 1 to 31
  int hour;
  int minute;
  int second;
};

UtcTime utcNow();

#endif  // SIEVEDISC_PLATFORM_CLOCK_H_
