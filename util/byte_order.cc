#include "util/byte_order.h"

#include <cstddef>
#include <utility>

int32_t utilSwapShorts(void* values, int32_t count) {
  uint8_t* bytes = static_cast<uint8_t*>(values);
  for (int32_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * 2;
    std::swap(bytes[at], bytes[at + 1]);
  }
  return count > 0 ? count : 0;
}

int32_t utilSwapLongs(void* values, int32_t count) {
  if (count <= 0) return 0;
  uint8_t* bytes = static_cast<uint8_t*>(values);
  // The byte swap within each half is delegated to utilSwapShorts. Twice a
  // count above 2^30 does not fit in int32_t, so the 2 * count halves are
  // handed over as two runs of `count` each; the effect is the same.
  utilSwapShorts(bytes, count);
  utilSwapShorts(bytes + static_cast<size_t>(count) * 2, count);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* unit = bytes + static_cast<size_t>(i) * 4;
    std::swap(unit[0], unit[2]);
    std::swap(unit[1], unit[3]);
  }
  return count;
}
