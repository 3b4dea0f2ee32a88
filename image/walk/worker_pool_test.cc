#include "image/walk/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

TEST(WorkerPool, RunsEveryTaskOnItsThreadsBeforeItCloses) {
  std::atomic<int> sum{0};
  std::mutex lock;
  std::condition_variable changed;
  int running = 0;
  int mostAtOnce = 0;
  {
    WorkerPool pool(3);
    for (int i = 1; i <= 100; ++i) {
      pool.submit([&, i] {
        {
          std::unique_lock<std::mutex> hold(lock);
          ++running;
          mostAtOnce = std::max(mostAtOnce, running);
          // The first tasks wait for each other, so all three threads are
          // seen working at once.
          changed.notify_all();
          changed.wait(hold, [&] { return running == 3 || mostAtOnce == 3; });
          --running;
        }
        sum += i;
      });
    }
  }
  EXPECT_EQ(sum.load(), 5050);
  EXPECT_EQ(mostAtOnce, 3);
}

}  // namespace
