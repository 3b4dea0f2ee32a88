// A fixed set of threads that run the tasks handed to them.
#ifndef SIEVEDISC_IMAGE_WALK_WORKER_POOL_H_
#define SIEVEDISC_IMAGE_WALK_WORKER_POOL_H_

#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "util/mutex.h"
#include "util/thread_annotations.h"

// Tasks start in the order they are submitted (those submitted first
// ahead of the rest), each on whichever thread is
// free; they may finish in any order.  A task must not throw.  Destroying
// the pool waits until every submitted task has run.  When no thread can
// be started, submit runs each task itself before it returns.
class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task) EXCLUDES(lock_);
  // Submits `task` ahead of every task that has not started yet.
  void submitFirst(std::function<void()> task) EXCLUDES(lock_);

 private:
  void work() EXCLUDES(lock_);
  void add(std::function<void()> task, bool first) EXCLUDES(lock_);

  Mutex lock_;
  CondVar wake_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  // Set up by the constructor and joined by the destructor alone.
  std::vector<std::thread> threads_;
};

#endif  // SIEVEDISC_IMAGE_WALK_WORKER_POOL_H_
