// Text helpers that must not depend on the locale or on where the text goes.
#ifndef SIEVEDISC_UTIL_TEXT_H_
#define SIEVEDISC_UTIL_TEXT_H_

#include <cstdint>
#include <string>

// Upper-cases a zero-terminated text in place: a-z become A-Z and every
// other byte stays as it is.
void upperCaseAscii(char* text);

// Appends `codePoint` (below 0x10000) to `out` as UTF-8: names read from
// an image in UCS-2 or Latin-1, shown to the user.
void appendUtf8(uint32_t codePoint, std::string* out);

// printf-style formatting into a string, for building messages.
std::string formatMessage(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

#endif  // SIEVEDISC_UTIL_TEXT_H_
