#include "image/walk/read_gate.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadGate, AReadWaitsOnlyForEarlierWritesOverItsBytes) {
  ReadGate gate;
  gate.planWrite(10, 1000, 100);  // bytes 1000-1099, at step 10
  gate.planWrite(20, 5000, 0);    // a file of no bytes writes nothing
  struct Case {
    WalkStep step;
    uint64_t offset, length;
    bool may;
  } const cases[] = {
      {11, 1099, 1, false},  // last byte
      {11, 900, 101, false},  // first byte
      {11, 1100, 50, true},   // just after
      {11, 900, 100, true},   // just before
      {11, 1050, 0, true},    // reads nothing
      {10, 1000, 100, true},  // the write's own read comes before it
      {5, 1000, 100, true},   // an earlier read
      {30, 5000, 10, true},
      {30, 0, ~uint64_t{0} >> 1, false},  // covers everything
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gate.mayRead(c.step, c.offset, c.length), c.may)
        << c.step << " " << c.offset << " " << c.length;
  }
  gate.writeDone(10);
  EXPECT_TRUE(gate.mayRead(11, 1000, 100));
  EXPECT_FALSE(gate.nothingPlanned());
  gate.writeDone(20);
  EXPECT_TRUE(gate.nothingPlanned());
}

// A read is held by a long write that starts far before it, beside many
// short ones, and by none once that write is made; a write planned again
// at its step holds only its new bytes.
TEST(ReadGate, ALongWriteFarBeforeStillHoldsAReadOverItsEnd) {
  ReadGate gate;
  gate.planWrite(1, 0, 1 << 20);
  for (WalkStep step = 2; step < 200; ++step) {
    gate.planWrite(step, (uint64_t{1} << 20) + step * 4096, 2048);
  }
  EXPECT_FALSE(gate.mayRead(300, (1 << 20) - 1, 10));
  EXPECT_TRUE(gate.mayRead(300, (1 << 20) + 100 * 4096 + 2048, 2048));
  EXPECT_FALSE(gate.mayRead(300, (1 << 20) + 100 * 4096 + 2047, 2));
  EXPECT_TRUE(gate.mayRead(100, (1 << 20) + 100 * 4096, 2048));
  gate.writeDone(1);
  EXPECT_TRUE(gate.mayRead(300, (1 << 20) - 1, 10));
  gate.planWrite(5, 7 << 20, 100);
  EXPECT_TRUE(gate.mayRead(300, (1 << 20) + 5 * 4096, 2048));
  EXPECT_FALSE(gate.mayRead(300, (7 << 20) + 99, 1));
}

TEST(ReadGate, StepsFollowOneAnother) {
  ReadGate gate;
  EXPECT_EQ(gate.nextStep(), 0u);
  EXPECT_EQ(gate.nextStep(), 1u);
  EXPECT_EQ(gate.nextStep(), 2u);
}

}  // namespace
