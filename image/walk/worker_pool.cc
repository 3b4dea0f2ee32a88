#include "image/walk/worker_pool.h"

#include <system_error>

WorkerPool::WorkerPool(int threads) {
  for (int i = 0; i < threads; ++i) {
    // A system out of threads gets a smaller pool, at worst none: the
    // tasks then run on the submitting thread.
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    MutexLock hold(lock_);
    stopping_ = true;
  }
  wake_.signalAll();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
  add(std::move(task), false);
}

void WorkerPool::submitFirst(std::function<void()> task) {
  add(std::move(task), true);
}

void WorkerPool::add(std::function<void()> task, bool first) {
  if (threads_.empty()) {
    task();
    return;
  }
  {
    MutexLock hold(lock_);
    if (first) {
      tasks_.push_front(std::move(task));
    } else {
      tasks_.push_back(std::move(task));
    }
  }
  wake_.signal();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock hold(lock_);
      while (!stopping_ && tasks_.empty()) wake_.wait(lock_);
      // Whatever was submitted still runs when the pool is closing.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}
