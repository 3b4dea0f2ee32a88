// The workers of a walk: where the per-file work runs, and how the walking
// thread learns that the file it commits next is done.
#ifndef SIEVEDISC_IMAGE_WALK_WALK_WORKERS_H_
#define SIEVEDISC_IMAGE_WALK_WALK_WORKERS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "image/walk/file_task.h"
#include "image/walk/memory_budget.h"
#include "image/walk/worker_buffers.h"
#include "image/walk/worker_pool.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

// With one worker, each file is worked on by the walking thread itself, in
// the buffers its caller lends, when it starts; nothing else is ever in
// flight, so every file runs alone.  With more, on a pool of that many
// threads, each with buffers of its own kept from file to file and charged
// to the budget; results that wait for their commit are copied into memory
// charged to the budget too.  Every method but the work itself is called
// by the walking thread.
class FileWorkers {
 public:
  // `wakeBatch`: how many finished files are worth waking the walking
  // thread for, beside the one it commits next.
  // At most `mostInFlight` files are started and not yet committed.
  FileWorkers(int workers, int mostInFlight, uint64_t wakeBatch, FileTask& task,
              MemoryBudget& budget, Allocator& allocator,
              WorkerBuffers& inlineBuffers);
  ~FileWorkers();
  FileWorkers(const FileWorkers&) = delete;
  FileWorkers& operator=(const FileWorkers&) = delete;

  bool isInline() const { return pool_ == nullptr; }

  // Starts the work on `file`, whose budget is taken; inline, it is done
  // when this returns.
  void start(WalkFile* file) EXCLUDES(lock_);
  // Whether the work on `file` is done; its result is then the walking
  // thread's.
  bool isDone(const WalkFile& file) EXCLUDES(lock_);
  // Forgets a done file (committed, or to be started again).
  void forget(const WalkFile& file) EXCLUDES(lock_);
  // Waits until the walking thread has something to do: `next`, the file
  // it commits next (null when it commits no file next), is done and either
  // a batch of files is done or a worker is about to run dry; or nothing
  // runs at all.  Waking it for less would cost a switch of threads per
  // file.
  void waitForWork(const WalkFile* next) EXCLUDES(lock_);
  // Waits until a file is done, or nothing runs.
  void waitForAnyFinish() EXCLUDES(lock_);
  // Waits until no file is being worked on.
  void waitUntilIdle() EXCLUDES(lock_);
  // Works on `file` again on the calling thread, with all the budget to
  // itself; only with a pool, while nothing runs, and only for the file
  // the walking thread commits next: its result stays in the buffers it
  // was worked in until then.
  void runAlone(WalkFile* file);
  // Gives back the memory the idle workers' buffers hold; only while
  // nothing runs.
  void releaseIdleBuffers();
  // Whether no file is being worked on.
  bool idle() EXCLUDES(lock_);

 private:
  // What a pool worker keeps from file to file.
  struct WorkerState {
    WorkerState(MemoryBudget& budget, Allocator& allocator,
                BudgetAllocator& results)
        : memory(budget, allocator),
          buffers(memory),
          results(memory, results) {}
    WorkerMemory memory;  // outlives the buffers, which give their memory back
    WorkerBuffers buffers;
    WorkerResults results;  // where its files' results wait for their commit
  };

  // The other pool threads, for the parts of a file's work that run side
  // by side: they go ahead of the files waiting to start, since the file
  // they help has started already and others may wait for its commit.
  class PoolHelpers : public HelperThreads {
   public:
    PoolHelpers(WorkerPool& pool, int others) : pool_(pool), others_(others) {}
    int count() const override { return others_; }
    void offer(const std::function<void()>& part, int helpers) override {
      for (int i = 0; i < helpers; ++i) pool_.submitFirst(part);
    }

   private:
    WorkerPool& pool_;
    const int others_;
  };

  void workInline(WalkFile* file);
  // `keepIn` as FileTask::prepare takes it.
  void workOn(WalkFile* file, WorkerState& worker, ResultMemory* keepIn);
  void waitUntilWalkerHasWork(const WalkFile* next, bool anyFinish)
      EXCLUDES(lock_);
  void finish(WalkFile* file, WorkerState* worker) EXCLUDES(lock_);
  WorkerState* takeFreeState() EXCLUDES(lock_);
  bool walkerHasWork() const REQUIRES(lock_);

  const int threadCount_;
  const uint64_t wakeBatch_;
  FileTask& task_;
  MemoryBudget& budget_;
  BudgetAllocator results_;
  WorkerBuffers& inlineBuffers_;
  // After the budget they charge, so that they are gone before it; only
  // the worker holding one touches it, or the walking thread while
  // nothing runs.
  std::vector<std::unique_ptr<WorkerState>> states_;

  Mutex lock_;
  CondVar finishedOne_;
  std::vector<WorkerState*> freeStates_ GUARDED_BY(lock_);
  // The steps of the files done and not yet forgotten: no more than are in
  // flight, for which room is made up front, so that a worker that
  // finishes never needs memory.
  std::vector<WalkStep> done_ GUARDED_BY(lock_);
  int running_ GUARDED_BY(lock_) = 0;
  uint64_t finishedCount_ GUARDED_BY(lock_) = 0;
  // What the walking thread waits for: the file it commits next, and
  // finishedCount_ when it began to wait.
  const WalkFile* awaited_ GUARDED_BY(lock_) = nullptr;
  uint64_t waitedFrom_ GUARDED_BY(lock_) = 0;
  bool wakeOnAnyFinish_ GUARDED_BY(lock_) = false;

  // The destructor ends the pool's threads first, before the rest goes;
  // the helpers only hand parts to the pool.
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<PoolHelpers> helpers_;
};

#endif  // SIEVEDISC_IMAGE_WALK_WALK_WORKERS_H_
