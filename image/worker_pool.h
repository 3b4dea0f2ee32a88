// A fixed set of threads that run the tasks handed to them.
#ifndef SIEVEDISC_IMAGE_WORKER_POOL_H_
#define SIEVEDISC_IMAGE_WORKER_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Tasks start in the order they are submitted, each on whichever thread is
// free; they may finish in any order.  A task must not throw.  Destroying
// the pool waits until every submitted task has run.  When no thread can
// be started, submit runs each task itself before it returns.
class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

 private:
  void work();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

#endif  // SIEVEDISC_IMAGE_WORKER_POOL_H_
