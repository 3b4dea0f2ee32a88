// How much memory the files in flight may hold at once.
#ifndef SIEVEDISC_IMAGE_MEMORY_BUDGET_H_
#define SIEVEDISC_IMAGE_MEMORY_BUDGET_H_

#include <cstdint>
#include <mutex>

#include "image/byte_buffer.h"

// The memory a parallel run lets its files hold at once, unless one file
// alone needs more.
constexpr uint64_t kDefaultMemoryBudget = uint64_t{1} << 30;

// Counts the bytes held for files in flight (the buffers of the files being
// worked on and of the results that wait to be committed) against a limit.
// One object owns the limit, as a build plan owns its job count: the
// scheduler asks it whether one more file may start, and every allocation
// of a file's buffers is charged to it.  Safe for concurrent callers.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}

  // Whether a file expected to need `bytes` may start now: it fits beside
  // what is held, or nothing is held at all (then it runs alone, whatever
  // it needs).  Never while a file runs alone.
  bool canStart(uint64_t bytes) const;

  // Marks the start and end of a file that runs alone: nothing else may
  // start meanwhile, and its charges pass the limit.
  void beginAlone();
  void endAlone();

  // Takes `bytes` from the budget.  False, with nothing taken, when they do
  // not fit beside what is held and no file runs alone.
  bool charge(uint64_t bytes);
  void release(uint64_t bytes);

  uint64_t held() const;
  // The most ever held at once.
  uint64_t peak() const;
  uint64_t limit() const { return limit_; }

 private:
  const uint64_t limit_;
  mutable std::mutex lock_;
  uint64_t held_ = 0;
  uint64_t peak_ = 0;
  bool alone_ = false;
};

// Allocates from the system and charges every block to a budget; a block
// the budget refuses is not allocated.
class BudgetAllocator : public Allocator {
 public:
  explicit BudgetAllocator(MemoryBudget& budget) : budget_(budget) {}
  void* allocate(size_t length) override;
  void release(void* memory) override;

 private:
  MemoryBudget& budget_;
};

#endif  // SIEVEDISC_IMAGE_MEMORY_BUDGET_H_
