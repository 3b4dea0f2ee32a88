#include "app/frequency.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* skipBlanks(const char* text) {
  while (isBlank(*text)) ++text;
  return text;
}

// The end of a decimal number at `text` ("12", "12.", "12.9", ".9"), or
// null when none starts there.
const char* numberEnd(const char* text) {
  const char* p = text;
  bool digits = false;
  for (; isDigit(*p); ++p) digits = true;
  if (*p == '.') {
    for (++p; isDigit(*p); ++p) digits = true;
  }
  return digits ? p : nullptr;
}

// "Hz" in any case.
bool isHz(const char* text) {
  return (text[0] == 'h' || text[0] == 'H') &&
         (text[1] == 'z' || text[1] == 'Z');
}

}  // namespace

int parseFrequency(const char* text, double* value) {
  const char* start = skipBlanks(text);
  const char* number = start;
  if (*number == '+' || *number == '-') ++number;
  const char* end = numberEnd(number);
  if (end == nullptr) return -1;
  const char* rest = skipBlanks(end);
  if (isHz(rest)) rest += 2;
  if (*rest != '\0') return -1;
  // Only digits, a point and a sign reach strtod: no exponent, no
  // hexadecimal, nothing a locale reads otherwise than "C" does.
  const std::string written(start, end);
  const double parsed = std::strtod(written.c_str(), nullptr);
  if (parsed < -2147483648.0 || parsed > 2147483647.0) return 1;
  *value = parsed;
  return 0;
}

std::string frequencyText(double value) {
  // The fewest decimals that read back as the same number, never in an
  // exponent's form.
  char text[64];
  for (int decimals = 0; decimals <= 20; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}
