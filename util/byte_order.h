#ifndef SIEVEDISC_UTIL_BYTE_ORDER_H_
#define SIEVEDISC_UTIL_BYTE_ORDER_H_

#include <cstdint>

// Reverses the two bytes of each of the first `count` 16-bit units at
// `values`, whatever the host's byte order. `values` needs no particular
// alignment. Returns `count` when it is positive; otherwise changes nothing
// and returns 0.
int32_t utilSwapShorts(void* values, int32_t count);

// Reverses the four bytes of each of the first `count` 32-bit units at
// `values` (b0 b1 b2 b3 becomes b3 b2 b1 b0), whatever the host's byte order.
// `values` needs no particular alignment. Returns `count` when it is
// positive; otherwise changes nothing and returns 0.
int32_t utilSwapLongs(void* values, int32_t count);

#endif  // SIEVEDISC_UTIL_BYTE_ORDER_H_
