// Text helpers that must not depend on the locale.
#ifndef SIEVEDISC_PLATFORM_TEXT_H_
#define SIEVEDISC_PLATFORM_TEXT_H_

// Upper-cases a zero-terminated text in place: a-z become A-Z and every
// other byte stays as it is.
void upperCaseAscii(char* text);

#endif  // SIEVEDISC_PLATFORM_TEXT_H_
