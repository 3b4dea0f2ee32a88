// Failing a fuzz check: say what broke, then abort so the fuzzer keeps the
// input as a crash.
#ifndef SIEVEDISC_FUZZ_FUZZ_CHECK_H_
#define SIEVEDISC_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition, what)                                        \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__,     \
                   __LINE__, #condition, std::string(what).c_str());       \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

#endif  // SIEVEDISC_FUZZ_FUZZ_CHECK_H_
