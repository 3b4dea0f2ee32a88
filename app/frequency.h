// The maximum frequency argument.
#ifndef SIEVEDISC_APP_FREQUENCY_H_
#define SIEVEDISC_APP_FREQUENCY_H_

#include <cstdint>

// Leading white space, an optional sign, then decimal digits up to the
// first other character, accumulated in wrapping 32-bit arithmetic.
// Whatever follows is ignored; no digits give 0.  Never fails.
int32_t parseFrequency(const char* text);

#endif  // SIEVEDISC_APP_FREQUENCY_H_
