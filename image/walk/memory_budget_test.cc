#include "image/walk/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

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

// A ceiling holds for the file that runs alone; the limit for the files
// beside each other.
TEST(MemoryBudget, ACeilingHoldsForAFileAlone) {
  MemoryBudget open(100);
  MemoryBudget capped(100, 150);
  for (MemoryBudget* budget : {&open, &capped}) {
    EXPECT_EQ(budget->tryStart(140), MemoryBudget::Start::kAlone);
    EXPECT_TRUE(budget->charge(10));  // 150 held: at the ceiling
    EXPECT_EQ(budget->charge(1), budget == &open);
    budget->release(budget->held());
    budget->endAlone();
    EXPECT_TRUE(budget->charge(100));
    EXPECT_FALSE(budget->charge(1));
    budget->release(100);
  }
  // A file expected to need more than the ceiling is given the ceiling.
  EXPECT_EQ(open.mostForOneFile(200), 200u);
  EXPECT_EQ(capped.mostForOneFile(200), 150u);
  EXPECT_EQ(capped.mostForOneFile(70), 70u);
}

TEST(MemoryBudget, WithinALimitLeavesRoomForTheProgram) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  const struct {
    uint64_t given;
    uint64_t limit;
    int workers;
    uint64_t budget;
    uint64_t ceiling;
  } cases[] = {
      {0, 0, 4, kDefaultMemoryBudget, 0},  // no limit: as always
      // 48 MiB and 4 MiB a worker for the program, 3/4 of the rest; the
      // files in flight share no more than the default of it.
      {0, 64 * kGiB, 16, kDefaultMemoryBudget,
       (64 * kGiB - 112 * kMiB) / 4 * 3},
      {0, 400 * kMiB, 1, 261 * kMiB, 261 * kMiB},
      {0, 400 * kMiB, 4, 252 * kMiB, 252 * kMiB},
      {0, 152 * kMiB, 2, 72 * kMiB, 72 * kMiB},
      {0, 152 * kMiB, 0, 75 * kMiB, 75 * kMiB},  // at least one worker's
      // Less than the program needs: a token budget, so every file is
      // left as too large rather than the process killed.
      {0, 52 * kMiB, 1, kMiB, kMiB},
      {0, 1, 1, kMiB, kMiB},
      // Given: that, whatever the limit.
      {12 * kMiB, 0, 4, 12 * kMiB, 12 * kMiB},
      {3 * kGiB, 400 * kMiB, 4, 3 * kGiB, 3 * kGiB},
  };
  for (const auto& c : cases) {
    const WalkMemory memory = walkMemoryWithin(c.given, c.limit, c.workers);
    EXPECT_EQ(memory.budget, c.budget)
        << c.given << " given, " << c.limit << " bytes, " << c.workers
        << " workers";
    EXPECT_EQ(memory.ceiling, c.ceiling)
        << c.given << " given, " << c.limit << " bytes, " << c.workers
        << " workers";
  }
}

TEST(WorkerMemory, ChargesTheMoreOfWhatItHoldsAndWhatWasSetAside) {
  MemoryBudget budget(1000);
  {
    WorkerMemory memory(budget);
    void* kept = memory.allocate(100);  // from an earlier file
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(budget.tryStart(500), Start::kBeside);
    EXPECT_EQ(budget.held(), 600u);
    memory.beginFile(500);  // what it keeps counts against the 500
    EXPECT_EQ(budget.held(), 500u);
    void* a = memory.allocate(300);
    ASSERT_NE(a, nullptr);
    std::memset(a, 1, 300);  // the whole block is usable
    EXPECT_EQ(budget.held(), 500u);
    void* b = memory.allocate(300);  // 200 beyond what was set aside
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(budget.held(), 700u);
    EXPECT_EQ(memory.allocate(301), nullptr);  // past the limit
    EXPECT_EQ(budget.held(), 700u);
    memory.release(b);
    EXPECT_EQ(budget.held(), 500u);
    memory.endFile();
    EXPECT_EQ(budget.held(), 400u);
    memory.release(nullptr);
    memory.release(a);
    EXPECT_EQ(budget.held(), 100u);
    memory.release(kept);
  }
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.peak(), 700u);
}

TEST(BudgetAllocator, ChargesEachBlockAndRefusesPastTheLimit) {
  MemoryBudget budget(1000);
  BudgetAllocator allocator(budget);
  void* a = allocator.allocate(600);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(allocator.allocate(401), nullptr);
  EXPECT_EQ(budget.held(), 600u);
  allocator.release(a);
  allocator.release(nullptr);
  EXPECT_EQ(budget.held(), 0u);
}

// Makes `buffer` hold `length` bytes of `value`.
void fill(ByteBuffer& buffer, size_t length, uint8_t value) {
  ASSERT_TRUE(buffer.reserve(length));
  std::memset(buffer.data(), value, length);
}

// A large result keeps the worker's block, cut to the result: charged
// once, to the results, and given back when the result goes; the worker's
// buffer grows anew.  A small one is a copy, and a result the budget
// cannot take is refused either way.
TEST(WorkerResults, KeepTheWorkersOwnBlockOfALargeResult) {
  MemoryBudget budget(1000);
  BudgetAllocator results(budget);
  WorkerMemory memory(budget);
  WorkerResults keeper(memory, results, 200);
  ByteBuffer output(memory);
  ASSERT_NO_FATAL_FAILURE(fill(output, 300, 7));
  std::unique_ptr<ByteBuffer> large = keeper.keep(output, 250);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->data()[0], 7);
  EXPECT_EQ(large->data()[249], 7);
  EXPECT_EQ(output.size(), 0u);
  EXPECT_EQ(budget.held(), 250u);
  ASSERT_NO_FATAL_FAILURE(fill(output, 300, 8));
  EXPECT_EQ(budget.held(), 550u);
  std::unique_ptr<ByteBuffer> small = keeper.keep(output, 100);
  ASSERT_NE(small, nullptr);
  EXPECT_NE(small->data(), output.data());
  EXPECT_EQ(small->data()[99], 8);
  EXPECT_EQ(output.size(), 300u);
  EXPECT_EQ(budget.held(), 650u);
  ASSERT_TRUE(budget.charge(200));
  EXPECT_EQ(keeper.keep(output, 250), nullptr);
  EXPECT_EQ(output.size(), 300u);
  EXPECT_EQ(budget.held(), 850u);
  budget.release(200);
  large.reset();
  small.reset();
  output.clear();
  EXPECT_EQ(budget.held(), 0u);
}

// Blocks of an allocator that cannot cut them.
class UncutAllocator : public Allocator {
 public:
  void* allocate(size_t length) override { return std::malloc(length); }
  void release(void* memory) override { std::free(memory); }
};

// Only a block that the results could have made themselves, and that can
// be cut, changes hands.
TEST(WorkerResults, CopyWhatAnotherBudgetOrAllocatorHolds) {
  MemoryBudget budget(1000);
  MemoryBudget other(1000);
  BudgetAllocator results(budget);
  WorkerMemory elsewhere(other);
  WorkerResults keeper(elsewhere, results, 1);
  ByteBuffer output(elsewhere);
  ASSERT_NO_FATAL_FAILURE(fill(output, 100, 3));
  std::unique_ptr<ByteBuffer> kept = keeper.keep(output, 100);
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(kept->data(), output.data());
  EXPECT_EQ(kept->data()[99], 3);
  EXPECT_EQ(output.size(), 100u);
  EXPECT_EQ(other.held(), 100u);
  EXPECT_EQ(budget.held(), 100u);
  // The same budget, but blocks that cannot be cut: a copy all the same.
  UncutAllocator uncut;
  WorkerMemory worker(budget, uncut);
  BudgetAllocator alike(budget, uncut);
  WorkerResults sameBudget(worker, alike, 1);
  ByteBuffer own(worker);
  ASSERT_NO_FATAL_FAILURE(fill(own, 100, 4));
  std::unique_ptr<ByteBuffer> copy = sameBudget.keep(own, 60);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->data()[59], 4);
  EXPECT_EQ(own.size(), 100u);
  EXPECT_EQ(budget.held(), 260u);
}

}  // namespace
