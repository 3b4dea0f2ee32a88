/*
 * Checks the fixed-width loads and stores against byte patterns written out by hand, so an error
 * shared by a load and its store cannot cancel out. Loads read a constant array at several
 * offsets, while stores write into a guarded buffer.
 */
#include "util/coding.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Every byte differs and the top bits are set, so a swapped pair, a lost
// byte or a sign extension shows.
const uint8_t kBytes[] = {0x01, 0x82, 0xC3, 0xF4, 0x55};

TEST(Coding, LoadsTheBytesInTheirOrder) {
  EXPECT_EQ(loadLittle16(kBytes), 0x8201u);
  EXPECT_EQ(loadBig16(kBytes), 0x0182u);
  EXPECT_EQ(loadLittle32(kBytes), 0xF4C38201u);
  EXPECT_EQ(loadBig32(kBytes), 0x0182C3F4u);
  // Unaligned on purpose.
  EXPECT_EQ(loadLittle32(kBytes + 1), 0x55F4C382u);
  EXPECT_EQ(loadBig32(kBytes + 1), 0x82C3F455u);
  EXPECT_EQ(loadBig16(kBytes + 3), 0xF455u);
}

TEST(Coding, StoresExactlyTheBytesItLoads) {
  struct Case {
    // Lambdas without captures convert to this one pointer type. The 16-bit ones cut the value to
    // its low half, 0x8201, so only those two bytes are expected.
    void (*store)(uint8_t*, uint32_t);
    int width;
    uint8_t expected[4];
  };
  const Case cases[] = {
      {[](uint8_t* p, uint32_t v) { storeLittle16(p, static_cast<uint16_t>(v)); },
       2, {0x01, 0x82}},
      {[](uint8_t* p, uint32_t v) { storeBig16(p, static_cast<uint16_t>(v)); },
       2, {0x82, 0x01}},
      {[](uint8_t* p, uint32_t v) { storeLittle32(p, v); }, 4,
       {0x01, 0x82, 0xC3, 0xF4}},
      {[](uint8_t* p, uint32_t v) { storeBig32(p, v); }, 4,
       {0xF4, 0xC3, 0x82, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // Room for a guard byte, the widest field and another guard: 1 + 4 + 1.
    uint8_t out[6];
    std::memset(out, 0xEE, sizeof out);
    c.store(out + 1, 0xF4C38201u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(std::memcmp(out + 1, c.expected, c.width), 0);
    EXPECT_EQ(out[1 + c.width], 0xEE);  // nothing past the field
  }
  uint8_t round[4];
  storeBig32(round, 0x80000001u);
  EXPECT_EQ(loadBig32(round), 0x80000001u);
  storeLittle16(round, 0xFFFF);
  EXPECT_EQ(loadLittle16(round), 0xFFFFu);
}

}  // namespace
