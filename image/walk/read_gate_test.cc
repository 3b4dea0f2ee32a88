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

TEST(ReadGate, StepsFollowOneAnother) {
  ReadGate gate;
  EXPECT_EQ(gate.nextStep(), 0u);
  EXPECT_EQ(gate.nextStep(), 1u);
  EXPECT_EQ(gate.nextStep(), 2u);
}

}  // namespace
