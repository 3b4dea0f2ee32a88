#include "image/memory_budget.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Each block carries its length in front, so that a release can give back
// exactly what was charged; the room keeps the block aligned for any type.
constexpr size_t kBlockHead = alignof(std::max_align_t) > sizeof(size_t)
                                  ? alignof(std::max_align_t)
                                  : sizeof(size_t);

}  // namespace

bool MemoryBudget::canStart(uint64_t bytes) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (alone_) return false;
  return held_ == 0 || bytes <= limit_ - std::min(held_, limit_);
}

void MemoryBudget::beginAlone() {
  std::lock_guard<std::mutex> hold(lock_);
  alone_ = true;
}

void MemoryBudget::endAlone() {
  std::lock_guard<std::mutex> hold(lock_);
  alone_ = false;
}

bool MemoryBudget::charge(uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!alone_ && bytes > limit_ - std::min(held_, limit_)) return false;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

void MemoryBudget::release(uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  held_ -= std::min(bytes, held_);
}

uint64_t MemoryBudget::held() const {
  std::lock_guard<std::mutex> hold(lock_);
  return held_;
}

uint64_t MemoryBudget::peak() const {
  std::lock_guard<std::mutex> hold(lock_);
  return peak_;
}

void* BudgetAllocator::allocate(size_t length) {
  if (length > SIZE_MAX - kBlockHead) return nullptr;
  if (!budget_.charge(length)) return nullptr;
  void* block = std::malloc(length + kBlockHead);
  if (block == nullptr) {
    budget_.release(length);
    return nullptr;
  }
  *static_cast<size_t*>(block) = length;
  return static_cast<char*>(block) + kBlockHead;
}

void BudgetAllocator::release(void* memory) {
  if (memory == nullptr) return;
  void* block = static_cast<char*>(memory) - kBlockHead;
  budget_.release(*static_cast<size_t*>(block));
  std::free(block);
}
