#include "image/memory_budget.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Start = MemoryBudget::Start;

TEST(MemoryBudget, StartsWhatFitsAndOneFileAloneWhatever) {
  MemoryBudget budget(100);
  EXPECT_EQ(budget.tryStart(60), Start::kBeside);
  EXPECT_EQ(budget.tryStart(41), Start::kNo);
  EXPECT_EQ(budget.held(), 60u);
  EXPECT_EQ(budget.tryStart(40), Start::kBeside);
  EXPECT_FALSE(budget.charge(1));
  budget.release(100);
  // Nothing held: a file that needs more than the limit runs alone, and
  // nothing starts beside it, but it may charge past the limit.
  EXPECT_EQ(budget.tryStart(500), Start::kAlone);
  EXPECT_EQ(budget.tryStart(0), Start::kNo);
  EXPECT_TRUE(budget.charge(50));
  budget.endAlone();
  EXPECT_FALSE(budget.charge(1));
  budget.release(550);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.peak(), 550u);
  budget.beginAlone();
  EXPECT_EQ(budget.tryStart(0), Start::kNo);
  EXPECT_TRUE(budget.charge(101));
}

TEST(FileMemory, ChargesTheMoreOfWhatItHoldsAndWhatWasSetAside) {
  MemoryBudget budget(1000);
  {
    ASSERT_EQ(budget.tryStart(500), Start::kBeside);
    FileMemory memory(budget, 500);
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
