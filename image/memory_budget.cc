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

MemoryBudget::Start MemoryBudget::tryStart(uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  if (alone_) return Start::kNo;
  Start start = Start::kBeside;
  if (bytes > limit_ - std::min(held_, limit_)) {
    if (held_ != 0) return Start::kNo;
    alone_ = true;
    start = Start::kAlone;
  }
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return start;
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

FileMemory::FileMemory(MemoryBudget& budget, uint64_t setAside)
    : budget_(budget), setAside_(setAside) {}

FileMemory::~FileMemory() { budget_.release(charged()); }

void* FileMemory::allocate(size_t length) {
  if (length > SIZE_MAX - kBlockHead) return nullptr;
  const uint64_t before = charged();
  held_ += length;
  if (charged() > before && !budget_.charge(charged() - before)) {
    held_ -= length;
    return nullptr;
  }
  void* block = std::malloc(length + kBlockHead);
  if (block == nullptr) {
    const uint64_t with = charged();
    held_ -= length;
    budget_.release(with - charged());
    return nullptr;
  }
  *static_cast<size_t*>(block) = length;
  return static_cast<char*>(block) + kBlockHead;
}

void FileMemory::release(void* memory) {
  if (memory == nullptr) return;
  void* block = static_cast<char*>(memory) - kBlockHead;
  const uint64_t before = charged();
  held_ -= *static_cast<size_t*>(block);
  budget_.release(before - charged());
  std::free(block);
}

void FileMemory::endWork() {
  const uint64_t before = charged();
  setAside_ = 0;
  budget_.release(before - charged());
}
