// The system's own words for why the last call on this thread failed.
#ifndef SIEVEDISC_PLATFORM_SYSTEM_ERROR_H_
#define SIEVEDISC_PLATFORM_SYSTEM_ERROR_H_

#include <string>

// "No such file or directory", "Permission denied", ...: the text for the
// error the last failed system call of this thread left (errno on POSIX,
// GetLastError on Windows), with no line feed.  Call it right after the
// failure, before anything else can change that error.
std::string lastSystemErrorText();

#endif  // SIEVEDISC_PLATFORM_SYSTEM_ERROR_H_
