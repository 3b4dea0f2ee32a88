/*
 * Checks the two in-place byte swaps against literal byte patterns. A table drives both functions
 * through one loop that compares the returned count and the whole buffer, including bytes beyond
 * the swapped units. Separate tests cover a start one byte into an array and the reading of
 * big-endian fields as host integers.
 */
#include "util/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

using Bytes = std::array<uint8_t, 10>;

// Each buffer ends with guard bytes so that a swap running past `count`
// units shows up as a changed guard.
struct SwapCase {
  const char* name;
  int32_t (*swap)(void*, int32_t);
  int32_t count;
  Bytes before;
  Bytes after;
  // Expected return value, kept apart from `count` because a negative count such as -5 must return
  // 0.
  int32_t result;
};

const SwapCase kSwapCases[] = {
    {"shorts one unit",
     utilSwapShorts,
     1,
     {0x12, 0x34, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     {0x34, 0x12, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     1},
    {"shorts three units",
     utilSwapShorts,
     3,
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xEE, 0xEF, 0xEE, 0xEF},
     {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0xEE, 0xEF, 0xEE, 0xEF},
     3},
    {"shorts count zero",
     utilSwapShorts,
     0,
     {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0},
     {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0},
     0},
    {"shorts negative count",
     utilSwapShorts,
     -5,
     {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0},
     {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0},
     0},
    {"longs one unit",
     utilSwapLongs,
     1,
     {0x01, 0x02, 0x03, 0x04, 0xEE, 0xEF, 0xEE, 0xEF, 0xEE, 0xEF},
     {0x04, 0x03, 0x02, 0x01, 0xEE, 0xEF, 0xEE, 0xEF, 0xEE, 0xEF},
     1},
    {"longs two units",
     utilSwapLongs,
     2,
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xEE, 0xEF},
     {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0xEE, 0xEF},
     2},
    {"longs count zero",
     utilSwapLongs,
     0,
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0},
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0},
     0},
    {"longs negative count",
     utilSwapLongs,
     -1,
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0},
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0},
     0},
};

TEST(ByteOrder, SwapsExactlyCountUnits) {
  for (const SwapCase& c : kSwapCases) {
    // Failures carry the case name, and since EXPECT does not stop the test, later cases still
    // run.
    SCOPED_TRACE(c.name);
    // The swap works in place and the table is const, so each case runs on a copy.
    Bytes bytes = c.before;
    EXPECT_EQ(c.swap(bytes.data(), c.count), c.result);
    EXPECT_EQ(bytes, c.after);
  }
}

TEST(ByteOrder, WorksOnUnalignedMemory) {
  uint8_t bytes[] = {0xEE, 0xA1, 0xB2, 0xC3, 0xD4, 0xEE};
  // Starting one byte in leaves a guard on both sides. The halves are swapped first, giving B2 A1
  // D4 C3, then exchanged, giving D4 C3 B2 A1.
  EXPECT_EQ(utilSwapLongs(bytes + 1, 1), 1);
  const uint8_t expected[] = {0xEE, 0xD4, 0xC3, 0xB2, 0xA1, 0xEE};
  EXPECT_EQ(0, memcmp(bytes, expected, sizeof bytes));
}

// The host is little-endian, so a big-endian copy reversed in place reads
// back as the value its bytes spell.
TEST(ByteOrder, BigEndianFieldsReadBackAsValues) {
  uint8_t shortBytes[] = {0xFF, 0xFE};
  uint16_t shortValue;
  memcpy(&shortValue, shortBytes, sizeof shortValue);
  utilSwapShorts(&shortValue, 1);
  // FF FE loads as 0xFEFF; the swap makes it 0xFFFE, which is -2 as a signed 16-bit value.
  EXPECT_EQ(static_cast<int16_t>(shortValue), -2);

  uint8_t longBytes[] = {0x80, 0x00, 0x00, 0x01};
  uint32_t longValue;
  memcpy(&longValue, longBytes, sizeof longValue);
  utilSwapLongs(&longValue, 1);
  // The load gives 0x01000080 before the reversal.
  EXPECT_EQ(longValue, 0x80000001u);
}

}  // namespace
