/*
 * Copies the system's UTC time field by field.
 */
#include <windows.h>

#include "platform/clock.h"

UtcTime utcNow() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  // wYear is the full year and wMonth starts at 1.
  return UtcTime{now.wYear, now.wMonth,  now.wDay,
                 now.wHour, now.wMinute, now.wSecond};
}
