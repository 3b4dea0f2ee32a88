#include "app/frequency.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool frequencyHasDigits(const char* text) {
  while (isBlank(*text)) ++text;
  if (*text == '+' || *text == '-') ++text;
  return isDigit(*text);
}

int parseFrequency(const char* text, int32_t* value) {
  while (isBlank(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  if (!isDigit(*text)) return -1;
  // The magnitude of INT32_MIN is the largest a value may reach; stopping
  // there also keeps the sum from overflowing, however many digits follow.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  for (; isDigit(*text); ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > limit) return -1;
  }
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return 0;
}
