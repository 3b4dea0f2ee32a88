// Text helpers that must not depend on the locale or on where the text goes.
#ifndef SIEVEDISC_UTIL_TEXT_H_
#define SIEVEDISC_UTIL_TEXT_H_

#include <string>

// Upper-cases a zero-terminated text in place: a-z become A-Z and every
// other byte stays as it is.
void upperCaseAscii(char* text);

// printf-style formatting into a string, for building messages.
std::string formatMessage(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

#endif  // SIEVEDISC_UTIL_TEXT_H_
