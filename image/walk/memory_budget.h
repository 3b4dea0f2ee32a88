// How much memory the files in flight may hold at once.
#ifndef SIEVEDISC_IMAGE_WALK_MEMORY_BUDGET_H_
#define SIEVEDISC_IMAGE_WALK_MEMORY_BUDGET_H_

#include <cstdint>
#include <memory>

#include "image/walk/byte_buffer.h"
#include "image/walk/result_memory.h"
#include "image/walk/worker_buffers.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

// The memory a parallel run lets its files hold at once, unless one file
// alone needs more.
constexpr uint64_t kDefaultMemoryBudget = uint64_t{1} << 30;

// The memory of a walk: the budget the files in flight share, and the
// most one file alone may hold (0: no bound but the system's).
struct WalkMemory {
  uint64_t budget = kDefaultMemoryBudget;
  uint64_t ceiling = 0;
};

// The memory of a walk in a process that may take `limit` bytes in all
// (0: no limit is known) with `workers` threads, or that was given
// `given` bytes (0: none): those bytes, for the files in flight and for a
// file alone; else, under a limit, what it leaves beside the program
// itself for a file alone, and no more than kDefaultMemoryBudget of it for
// the files in flight; else kDefaultMemoryBudget and no ceiling.
WalkMemory walkMemoryWithin(uint64_t given, uint64_t limit, int workers);

// Counts the bytes held for files in flight (the buffers of the files being
// worked on and of the results that wait to be committed) against a limit.
// One object owns the limit, as a build plan owns its job count: the
// scheduler asks it whether one more file may start, and every allocation
// of a file's buffers is charged to it.  Safe for concurrent callers.
class MemoryBudget {
 public:
  // A `ceiling` (not 0) holds for a file that runs alone: what it would
  // take past it is refused, as the system would refuse it.
  explicit MemoryBudget(uint64_t limit, uint64_t ceiling = 0)
      : limit_(limit), ceiling_(ceiling) {}

  enum class Start { kNo, kBeside, kAlone };
  // Whether a file expected to need `bytes` may start now, and if so takes
  // them: kBeside when they fit beside what is held; kAlone when nothing is
  // held but they are more than the limit: the file then runs alone until
  // endAlone, nothing else starts meanwhile, and its charges may pass the
  // limit, up to the ceiling.  kNo while a file runs alone.
  Start tryStart(uint64_t bytes) EXCLUDES(lock_);
  // What a file expected to need `bytes` may take: all of them, but no
  // more than the ceiling.
  uint64_t mostForOneFile(uint64_t bytes) const {
    return ceiling_ != 0 && bytes > ceiling_ ? ceiling_ : bytes;
  }
  // Lets the next file run alone, whatever it needs; nothing may be in
  // flight.
  void beginAlone() EXCLUDES(lock_);
  void endAlone() EXCLUDES(lock_);

  // Whether `bytes` would fit beside what is held now, with no file
  // running alone.  Takes nothing.
  bool fits(uint64_t bytes) const EXCLUDES(lock_);

  // Takes `bytes` from the budget.  False, with nothing taken, when they do
  // not fit beside what is held and no file runs alone.
  bool charge(uint64_t bytes) EXCLUDES(lock_);
  void release(uint64_t bytes) EXCLUDES(lock_);

  uint64_t held() const EXCLUDES(lock_);
  // The most ever held at once.
  uint64_t peak() const EXCLUDES(lock_);

 private:
  const uint64_t limit_;
  const uint64_t ceiling_;
  mutable Mutex lock_;
  uint64_t held_ GUARDED_BY(lock_) = 0;
  uint64_t peak_ GUARDED_BY(lock_) = 0;
  bool alone_ GUARDED_BY(lock_) = false;
};

class BudgetAllocator;

// The memory of one worker's buffers, kept from file to file, as an
// allocator: it charges the budget with what the buffers hold, but while a
// file is worked on never less than what tryStart set aside for that file.
// A block the budget refuses is not allocated.  Used by one thread at a
// time.
class WorkerMemory : public Allocator {
 public:
  // Blocks come from `base`.
  explicit WorkerMemory(MemoryBudget& budget,
                        Allocator& base = Allocator::system())
      : budget_(budget), base_(base) {}
  // Gives back what is still charged; the buffers go first.
  ~WorkerMemory() override;
  WorkerMemory(const WorkerMemory&) = delete;
  WorkerMemory& operator=(const WorkerMemory&) = delete;

  void* allocate(size_t length) override;
  void release(void* memory) override;
  // Takes over `setAside` bytes that tryStart charged for the next file;
  // what the buffers already hold counts against them.
  void beginFile(uint64_t setAside);
  // From now on only what the buffers hold is charged.
  void endFile();
  // Hands `memory`, one of its blocks, cut to its first `length` bytes,
  // to `to`, which releases it from then on: charged there and no longer
  // here.  Returns the block, which may have moved; null, with nothing
  // moved, where `to` charges another budget or takes its blocks from
  // elsewhere, the budget cannot take `length` more, or the block cannot
  // be cut.
  void* handOver(void* memory, size_t length, BudgetAllocator& to);

 private:
  uint64_t charged() const { return held_ > setAside_ ? held_ : setAside_; }

  MemoryBudget& budget_;
  Allocator& base_;
  uint64_t setAside_ = 0;
  uint64_t held_ = 0;
};

// Charges every block to the budget as it is allocated; a block the budget
// refuses is not allocated.  Safe for concurrent callers.
class BudgetAllocator : public Allocator {
 public:
  // Blocks come from `base`.
  explicit BudgetAllocator(MemoryBudget& budget,
                           Allocator& base = Allocator::system())
      : budget_(budget), base_(base) {}
  void* allocate(size_t length) override;
  void release(void* memory) override;
  // Charges `length` bytes for a block of that length that another
  // allocator charging `budget`, over `base`, hands over: it is released
  // here from then on.  False, with nothing charged, where either differs
  // from its own or the budget cannot take them.
  bool chargeHandedOver(const MemoryBudget& budget, const Allocator& base,
                        uint64_t length);
  // Gives back that charge, for a block that did not come after all.
  void refundHandedOver(uint64_t length) { budget_.release(length); }

 private:
  MemoryBudget& budget_;
  Allocator& base_;
};

// The results of one worker's files, which wait for their commit in memory
// charged to the budget.  A large result keeps the worker's own block, cut
// to the result's length: a copy would cost a pass over its bytes and as
// much fresh memory, which the worker's next large file can as well take
// when it comes.
class WorkerResults : public ResultMemory {
 public:
  // Results of at least `handOverFrom` bytes keep a block of `worker`'s.
  WorkerResults(WorkerMemory& worker, BudgetAllocator& results,
                uint64_t handOverFrom = uint64_t{1} << 20)
      : worker_(worker), results_(results), handOverFrom_(handOverFrom) {}
  std::unique_ptr<ByteBuffer> keep(ByteBuffer& from, uint64_t length) override;

 private:
  WorkerMemory& worker_;
  BudgetAllocator& results_;
  const uint64_t handOverFrom_;
};

// The buffers a walk with one worker lends its file's work: under a
// ceiling charged to it, so that one file cannot take more than the
// process may have; else straight from the system, as always.
class InlineBuffers {
 public:
  explicit InlineBuffers(uint64_t ceiling)
      : budget_(ceiling, ceiling),
        allocator_(budget_),
        buffers_(ceiling != 0 ? static_cast<Allocator&>(allocator_)
                              : Allocator::system()) {}
  InlineBuffers(const InlineBuffers&) = delete;
  InlineBuffers& operator=(const InlineBuffers&) = delete;
  WorkerBuffers& get() { return buffers_; }

 private:
  MemoryBudget budget_;
  BudgetAllocator allocator_;
  WorkerBuffers buffers_;  // after the allocator it takes its memory from
};

#endif  // SIEVEDISC_IMAGE_WALK_MEMORY_BUDGET_H_
