/*
 * Keeps one running total, under a lock, of the bytes held for files in progress, and splits a
 * process limit into the budget and ceiling that bound it. A start charges a file's expected need
 * up front; the worker's allocations then draw on that amount and charge only what goes beyond it,
 * and ending the file drops the charge to what its buffers still hold. Results that wait are
 * charged separately, either as copies or by moving the worker's block over. Each block stores its
 * length in front, so a release needs only the pointer to know what to give back.
 */
#include "image/walk/memory_budget.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Each block carries its length in front, so that a release can give back
// exactly what was charged; the room keeps the block aligned for any type.
constexpr size_t kBlockHead = alignof(std::max_align_t) > sizeof(size_t)
                                  ? alignof(std::max_align_t)
                                  : sizeof(size_t);

void* allocateCounted(Allocator& base, size_t length);
size_t releaseCounted(Allocator& base, void* memory);
size_t countedLength(const void* memory);

}  // namespace

WalkMemory walkMemoryWithin(uint64_t given, uint64_t limit, int workers) {
  if (given != 0) return {given, given};
  if (limit == 0) return {kDefaultMemoryBudget, 0};
  // The program and each worker's codec state, which no budget counts;
  // then a quarter of the rest, for what the allocator keeps beside the
  // blocks it hands out.  An allocation the system refuses all the same
  // (a thread's stack counts against an address-space limit) leaves its
  // file as too large, as the budget would.
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const uint64_t headroom =
      48 * kMiB + 4 * kMiB * static_cast<uint64_t>(std::max(workers, 1));
  const uint64_t rest = limit > headroom ? limit - headroom : 0;
  // Dividing first keeps the product from overflowing. For 400 MiB and 4 workers the headroom is
  // 64 MiB, the rest 336 and the share 252; a limit below the headroom gives a rest of 0, hence
  // the 1 MiB floor.
  const uint64_t share = std::max<uint64_t>(rest / 4 * 3, kMiB);
  return {std::min(share, kDefaultMemoryBudget), share};
}

MemoryBudget::Start MemoryBudget::tryStart(uint64_t bytes) {
  MutexLock hold(lock_);
  if (alone_) return Start::kNo;
  Start start = Start::kBeside;
  // A file alone may have left held_ above limit_; the min then makes the room 0 instead of
  // letting it wrap round. At limit 100 with 60 held, 40 fits and 41 does not.
  if (bytes > limit_ - std::min(held_, limit_)) {
    // Buffers that workers keep between files count as held, so they too hold off a file that must
    // run alone.
    if (held_ != 0) return Start::kNo;
    alone_ = true;
    start = Start::kAlone;
  }
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return start;
}

void MemoryBudget::beginAlone() {
  MutexLock hold(lock_);
  alone_ = true;
}

void MemoryBudget::endAlone() {
  MutexLock hold(lock_);
  alone_ = false;
}

bool MemoryBudget::fits(uint64_t bytes) const {
  MutexLock hold(lock_);
  return !alone_ && bytes <= limit_ - std::min(held_, limit_);
}

bool MemoryBudget::charge(uint64_t bytes) {
  MutexLock hold(lock_);
  const uint64_t room = !alone_         ? limit_
                        : ceiling_ != 0 ? ceiling_
                                        : UINT64_MAX;
  if (bytes > room - std::min(held_, room)) return false;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

void MemoryBudget::release(uint64_t bytes) {
  MutexLock hold(lock_);
  held_ -= std::min(bytes, held_);
}

uint64_t MemoryBudget::held() const {
  MutexLock hold(lock_);
  return held_;
}

uint64_t MemoryBudget::peak() const {
  MutexLock hold(lock_);
  return peak_;
}

namespace {

void* allocateCounted(Allocator& base, size_t length) {
  if (length > SIZE_MAX - kBlockHead) return nullptr;
  void* block = base.allocate(length + kBlockHead);
  if (block == nullptr) return nullptr;
  *static_cast<size_t*>(block) = length;
  return static_cast<char*>(block) + kBlockHead;
}

size_t countedLength(const void* memory) {
  return *reinterpret_cast<const size_t*>(static_cast<const char*>(memory) -
                                          kBlockHead);
}

// Frees a block of allocateCounted and returns its length.
size_t releaseCounted(Allocator& base, void* memory) {
  void* block = static_cast<char*>(memory) - kBlockHead;
  const size_t length = *static_cast<size_t*>(block);
  base.release(block);
  return length;
}

}  // namespace

WorkerMemory::~WorkerMemory() { budget_.release(charged()); }

void* WorkerMemory::allocate(size_t length) {
  const uint64_t before = charged();
  held_ += length;
  // Only growth past the set-aside is charged: with 500 set aside and 400 held, a block of 300
  // charges 200.
  if (charged() > before && !budget_.charge(charged() - before)) {
    held_ -= length;
    return nullptr;
  }
  void* memory = allocateCounted(base_, length);
  if (memory == nullptr) {
    const uint64_t with = charged();
    held_ -= length;
    budget_.release(with - charged());
  }
  return memory;
}

void WorkerMemory::release(void* memory) {
  if (memory == nullptr) return;
  const uint64_t before = charged();
  // The block is freed before its bytes return to the budget, so no other thread is granted that
  // room while the memory is still in use.
  held_ -= releaseCounted(base_, memory);
  budget_.release(before - charged());
}

// The previous file must have ended. With 100 kept and 500 set aside, 600 is charged, so 100 goes
// back.
void WorkerMemory::beginFile(uint64_t setAside) {
  // Both are charged now; only the more of the two should be.
  budget_.release(held_ + setAside - std::max(held_, setAside));
  setAside_ = setAside;
}

void WorkerMemory::endFile() {
  const uint64_t before = charged();
  setAside_ = 0;
  budget_.release(before - charged());
}

void* WorkerMemory::handOver(void* memory, size_t length,
                             BudgetAllocator& to) {
  if (memory == nullptr) return nullptr;
  const size_t had = countedLength(memory);
  // Until the worker's charge drops below, the block counts twice, so the budget needs room for
  // `length` more.
  if (length > had || !to.chargeHandedOver(budget_, base_, length)) {
    return nullptr;
  }
  void* block = base_.shrink(static_cast<char*>(memory) - kBlockHead,
                             length + kBlockHead);
  if (block == nullptr) {
    to.refundHandedOver(length);
    return nullptr;
  }
  *static_cast<size_t*>(block) = length;
  const uint64_t before = charged();
  // The full old length leaves, not the cut one; under a larger set-aside the worker's charge may
  // still not fall.
  held_ -= had;
  budget_.release(before - charged());
  return static_cast<char*>(block) + kBlockHead;
}

void* BudgetAllocator::allocate(size_t length) {
  if (!budget_.charge(length)) return nullptr;
  void* memory = allocateCounted(base_, length);
  if (memory == nullptr) budget_.release(length);
  return memory;
}

void BudgetAllocator::release(void* memory) {
  if (memory != nullptr) budget_.release(releaseCounted(base_, memory));
}

bool BudgetAllocator::chargeHandedOver(const MemoryBudget& budget,
                                       const Allocator& base,
                                       uint64_t length) {
  // The charge comes last, so a mismatch takes nothing.
  return &budget == &budget_ && &base == &base_ && budget_.charge(length);
}

std::unique_ptr<ByteBuffer> WorkerResults::keep(ByteBuffer& from,
                                                uint64_t length) {
  auto kept = std::make_unique<ByteBuffer>(results_);
  if (length >= handOverFrom_ && length > 0 && from.takesFrom(worker_)) {
    void* block = worker_.handOver(from.data(), length, results_);
    if (block != nullptr) {
      // The worker's buffer must let go, or both buffers would release the same block.
      from.disown();
      kept->own(static_cast<uint8_t*>(block), length);
      return kept;
    }
  }
  // Reached for small results and refused handovers alike; `from` still has its bytes, even when
  // this fails too.
  if (!kept->reserve(length)) return nullptr;
  if (length > 0) std::memcpy(kept->data(), from.data(), length);
  return kept;
}
