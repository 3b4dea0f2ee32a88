// The maximum frequency argument.
#ifndef SIEVEDISC_APP_FREQUENCY_H_
#define SIEVEDISC_APP_FREQUENCY_H_

#include <string>

// The frequency as written: optional blanks and a sign, a decimal number
// with an optional fraction ("20", "0.5", "12.9", ".5"), then optionally
// blanks and "Hz" in any case, and nothing else.  Returns 0 and stores the
// value in `*value`; -1 for anything else ("20k", "1e3", "0x14", "20 30",
// an empty word), or 1 for a number outside -2147483648 to 2147483647:
// such an argument would silently drop records a user meant to keep, so
// it is refused rather than guessed at.  `*value` is left alone on failure.
int parseFrequency(const char* text, double* value);

// The frequency as it was written, without trailing zeros: "20", "0.5",
// "-300", "12.9".
std::string frequencyText(double value);

#endif  // SIEVEDISC_APP_FREQUENCY_H_
