// What each worker of a walk keeps from file to file.
#ifndef SIEVEDISC_IMAGE_WORKER_STATE_H_
#define SIEVEDISC_IMAGE_WORKER_STATE_H_

#include <memory>
#include <vector>

#include "image/memory_budget.h"
#include "image/rewrite_file.h"

// The buffers a worker keeps from file to file, as the one-at-a-time walk
// keeps its own: a run of small files then costs no fresh memory per file.
// They are charged to the walk's budget.
struct WorkerState {
  explicit WorkerState(MemoryBudget& budget)
      : memory(budget), buffers(memory) {}
  WorkerMemory memory;  // outlives the buffers, which give their memory to it
  RewriteBuffers buffers;
};

// Gives back the memory every worker's buffers hold.  Only while no file
// runs: the workers' states are then the walking thread's.
inline void releaseWorkerBuffers(
    std::vector<std::unique_ptr<WorkerState>>& workers) {
  for (std::unique_ptr<WorkerState>& worker : workers) {
    worker->buffers.release();
  }
}

#endif  // SIEVEDISC_IMAGE_WORKER_STATE_H_
