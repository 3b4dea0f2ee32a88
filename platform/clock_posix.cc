/*
 * Splits the system's current time into UTC calendar fields.
 */
#include <time.h>

#include "platform/clock.h"

UtcTime utcNow() {
  const time_t now = time(nullptr);
  struct tm fields = {};
  gmtime_r(&now, &fields);
  // tm_year 124 and tm_mon 0 become 2024 and 1.
  return UtcTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                 fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}
