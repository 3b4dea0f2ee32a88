// Text helpers that must not depend on the locale or on where the text goes.
#ifndef SIEVEDISC_UTIL_TEXT_H_
#define SIEVEDISC_UTIL_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

// Upper-cases a zero-terminated text in place: a-z become A-Z and every
// other byte stays as it is.
void upperCaseAscii(char* text);

// Appends `codePoint` (below 0x10000) to `out` as UTF-8: names read from
// an image in UCS-2 or Latin-1, shown to the user.
void appendUtf8(uint32_t codePoint, std::string* out);

// A path for the user from its directories' names, innermost first, and
// the name in the last of them: "/DIR1/FOO.GZ;1".  Only its end is kept
// when it is very long: enough to find it, and a hostile depth costs no
// more.
std::string shownPath(const std::vector<const std::string*>& innermostFirst,
                      const std::string& name);

// printf-style formatting into a string, for building messages.
// `text` with each control character shown as "?": a name that goes on a
// line of its own stays one line.
std::string oneLineText(const std::string& text);

std::string formatMessage(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

#endif  // SIEVEDISC_UTIL_TEXT_H_
