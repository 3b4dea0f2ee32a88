#include "image/memory_budget.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(MemoryBudget, StartsWhatFitsAndOneFileAloneWhatever) {
  MemoryBudget budget(100);
  EXPECT_TRUE(budget.canStart(500));  // nothing held: runs alone
  ASSERT_TRUE(budget.charge(60));
  EXPECT_TRUE(budget.canStart(40));
  EXPECT_FALSE(budget.canStart(41));
  EXPECT_FALSE(budget.charge(41));
  EXPECT_EQ(budget.held(), 60u);
  budget.release(60);
  EXPECT_TRUE(budget.canStart(500));
  EXPECT_EQ(budget.peak(), 60u);
}

TEST(MemoryBudget, AFileAloneMayPassTheLimitAndNothingStartsBeside) {
  MemoryBudget budget(100);
  budget.beginAlone();
  EXPECT_FALSE(budget.canStart(1));
  EXPECT_TRUE(budget.charge(250));
  budget.endAlone();
  EXPECT_FALSE(budget.charge(1));
  budget.release(250);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.peak(), 250u);
}

TEST(FileMemory, ChargesTheMoreOfWhatItHoldsAndWhatWasSetAside) {
  MemoryBudget budget(1000);
  {
    FileMemory memory(budget, 500);
    EXPECT_EQ(budget.held(), 500u);
    void* a = memory.allocate(300);  // within what was set aside
    ASSERT_NE(a, nullptr);
    std::memset(a, 1, 300);  // the whole block is usable
    EXPECT_EQ(budget.held(), 500u);
    void* b = memory.allocate(400);  // 200 beyond it
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(budget.held(), 700u);
    EXPECT_EQ(memory.allocate(301), nullptr);  // past the limit
    EXPECT_EQ(budget.held(), 700u);
    memory.release(b);
    EXPECT_EQ(budget.held(), 500u);
    memory.endWork();
    EXPECT_EQ(budget.held(), 300u);
    memory.release(nullptr);
    memory.release(a);
    EXPECT_EQ(budget.held(), 0u);
    void* c = memory.allocate(10);
    ASSERT_NE(c, nullptr);
    memory.release(c);
  }
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.peak(), 700u);
}

}  // namespace
