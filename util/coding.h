// Fixed-width integers in a chosen byte order, loaded from and stored to
// byte arrays with shifts, so the result is the same on any host and the
// bytes need no alignment.
#ifndef SIEVEDISC_UTIL_CODING_H_
#define SIEVEDISC_UTIL_CODING_H_

#include <cstdint>

inline uint16_t loadLittle16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t loadLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

inline uint16_t loadBig16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t loadBig32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         uint32_t{p[3]};
}

inline void storeLittle16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void storeLittle32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void storeBig16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

inline void storeBig32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[3 - i] = static_cast<uint8_t>(value >> (8 * i));
}

#endif  // SIEVEDISC_UTIL_CODING_H_
