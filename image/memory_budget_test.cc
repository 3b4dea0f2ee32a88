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

TEST(BudgetAllocator, ChargesWhatItHoldsAndRefusesBeyondTheLimit) {
  MemoryBudget budget(1000);
  BudgetAllocator allocator(budget);
  void* a = allocator.allocate(600);
  ASSERT_NE(a, nullptr);
  std::memset(a, 1, 600);  // the whole block is usable
  EXPECT_EQ(budget.held(), 600u);
  EXPECT_EQ(allocator.allocate(401), nullptr);
  EXPECT_EQ(budget.held(), 600u);
  void* b = allocator.allocate(400);
  ASSERT_NE(b, nullptr);
  allocator.release(a);
  EXPECT_EQ(budget.held(), 400u);
  allocator.release(b);
  allocator.release(nullptr);
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
