// zlib's memory for the codec's streams, refused at a chosen allocation.
#ifndef SIEVEDISC_TESTS_FAILING_ZLIB_ALLOCATOR_H_
#define SIEVEDISC_TESTS_FAILING_ZLIB_ALLOCATOR_H_

#include <zlib.h>

#include <cstdlib>

#include "gzcodec/zstream.h"

namespace testfix {

// In place for the codec's streams while it lives.
class FailingZlibAllocator {
 public:
  FailingZlibAllocator() { useZlibAllocator(&allocator_); }
  ~FailingZlibAllocator() { useZlibAllocator(nullptr); }
  FailingZlibAllocator(const FailingZlibAllocator&) = delete;
  FailingZlibAllocator& operator=(const FailingZlibAllocator&) = delete;

  // Calls `run` once with each of its allocations refused in turn, then
  // once with none refused, and returns how many allocations it makes.
  // After each run, `check` gets what it returned and whether one was
  // refused; nothing is refused while it checks, so it may use the codec.
  template <typename Run, typename Check>
  int refuseEachIn(Run run, Check check) {
    for (int failAt = 1;; ++failAt) {
      refuse(failAt);
      const auto outcome = run();
      const bool refused = calls_ >= failAt;
      refuse(0);
      check(outcome, refused);
      if (!refused) return failAt - 1;
    }
  }

 private:
  static voidpf allocate(voidpf opaque, uInt items, uInt size) {
    auto* self = static_cast<FailingZlibAllocator*>(opaque);
    if (++self->calls_ == self->failAt_) return Z_NULL;
    return std::malloc(static_cast<size_t>(items) * size);
  }
  static void release(voidpf, voidpf memory) { std::free(memory); }

  void refuse(int failAt) {
    failAt_ = failAt;
    calls_ = 0;
  }

  ZlibAllocator allocator_ = {allocate, release, this};
  int failAt_ = 0;
  int calls_ = 0;
};

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_FAILING_ZLIB_ALLOCATOR_H_
