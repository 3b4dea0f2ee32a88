// Idle workers that the work on one item may take along for parts of it
// that can run side by side.
#ifndef SIEVEDISC_UTIL_HELPER_THREADS_H_
#define SIEVEDISC_UTIL_HELPER_THREADS_H_

#include <functional>

class HelperThreads {
 public:
  virtual ~HelperThreads() = default;

  // How many other threads could join: 0 when the work runs alone.
  virtual int count() const = 0;

  // Runs `part` on up to `helpers` other threads, each as soon as it is
  // free, perhaps long after the caller has finished: `part` must own or
  // share what it touches, and return at once when it finds nothing left
  // to do.  The caller never waits for a part that has not begun, so
  // whatever work the parts find, the caller must be able to do alone.
  virtual void offer(const std::function<void()>& part, int helpers) = 0;
};

#endif  // SIEVEDISC_UTIL_HELPER_THREADS_H_
