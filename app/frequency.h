// The maximum frequency argument.
#ifndef SIEVEDISC_APP_FREQUENCY_H_
#define SIEVEDISC_APP_FREQUENCY_H_

#include <cstdint>

// Leading white space, an optional sign, then decimal digits up to the
// first other character; whatever follows the digits is ignored ("100Hz"
// is 100, "12.9" is 12).  Returns 0 and stores the value in `*value`, or
// -1 when no digit follows the blanks and sign or the value lies outside
// the signed 32-bit range: such an argument would silently drop every
// record, so it is refused rather than guessed at.  `*value` is left alone
// on failure.
int parseFrequency(const char* text, int32_t* value);

// Whether digits follow the blanks and sign parseFrequency skips: when they
// do, a refused frequency is out of range.
bool frequencyHasDigits(const char* text);

#endif  // SIEVEDISC_APP_FREQUENCY_H_
