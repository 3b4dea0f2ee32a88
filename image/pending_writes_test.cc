#include "image/pending_writes.h"

#include <gtest/gtest.h>

namespace {

TEST(PendingWrites, AReadWaitsOnlyForEarlierWritesOverItsBytes) {
  PendingWrites writes;
  writes.add(10, 1000, 100);  // bytes 1000-1099, tenth in the walk
  writes.add(20, 5000, 0);    // a file of no bytes writes nothing
  struct Case {
    uint64_t position, offset, length;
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
    EXPECT_EQ(writes.mayRead(c.position, c.offset, c.length), c.may)
        << c.position << " " << c.offset << " " << c.length;
  }
  writes.remove(10);
  EXPECT_TRUE(writes.mayRead(11, 1000, 100));
  EXPECT_FALSE(writes.empty());
  writes.remove(20);
  EXPECT_TRUE(writes.empty());
}

}  // namespace
