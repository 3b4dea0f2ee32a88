#include "image/walk/walk_workers.h"

#include <algorithm>
#include <cassert>

FileWorkers::FileWorkers(int workers, int mostInFlight, uint64_t wakeBatch,
                         FileTask& task, MemoryBudget& budget,
                         Allocator& allocator, WorkerBuffers& inlineBuffers)
    : threadCount_(workers),
      wakeBatch_(wakeBatch),
      task_(task),
      budget_(budget),
      results_(budget, allocator),
      inlineBuffers_(inlineBuffers) {
  MutexLock hold(lock_);
  done_.reserve(static_cast<size_t>(mostInFlight));
  if (workers <= 1) return;
  for (int i = 0; i < workers; ++i) {
    states_.push_back(
        std::make_unique<WorkerState>(budget, allocator, results_));
    freeStates_.push_back(states_.back().get());
  }
  pool_ = std::make_unique<WorkerPool>(workers);
  helpers_ = std::make_unique<PoolHelpers>(*pool_, workers - 1);
}

FileWorkers::~FileWorkers() {
  // The pool's threads may still hold states; they go first.
  pool_.reset();
}

void FileWorkers::start(WalkFile* file) {
  if (isInline()) {
    workInline(file);
    return;
  }
  {
    MutexLock hold(lock_);
    ++running_;
  }
  pool_->submit([this, file] {
    WorkerState* worker = takeFreeState();
    workOn(file, *worker, &worker->results);
    finish(file, worker);
  });
}

void FileWorkers::workInline(WalkFile* file) {
  // Nothing else is in flight, so the file has the budget to itself
  // whatever it needs, and its lack of memory is final.
  file->alone = true;
  file->prepared = task_.prepare(*file, inlineBuffers_, nullptr, nullptr);
  // What the buffers kept from earlier files hold may be what stood in the
  // way, as the idle workers' buffers may beside a file run alone: given
  // back, the file gets its chance before its failure counts.
  if (file->prepared->lacksMemory && inlineBuffers_.holdsMemory()) {
    file->prepared.reset();
    inlineBuffers_.release();
    file->prepared = task_.prepare(*file, inlineBuffers_, nullptr, nullptr);
  }
  budget_.release(file->setAside);
  budget_.endAlone();
  MutexLock hold(lock_);
  done_.push_back(file->step);
}

void FileWorkers::workOn(WalkFile* file, WorkerState& worker,
                         ResultMemory* keepIn) {
  worker.memory.beginFile(file->setAside);
  file->prepared = task_.prepare(*file, worker.buffers, keepIn, helpers_.get());
  worker.memory.endFile();
  if (file->alone) budget_.endAlone();
}

void FileWorkers::finish(WalkFile* file, WorkerState* worker) {
  bool wake;
  {
    MutexLock hold(lock_);
    freeStates_.push_back(worker);
    done_.push_back(file->step);
    --running_;
    ++finishedCount_;
    wake = walkerHasWork();
  }
  if (wake) finishedOne_.signal();
}

// There is one state per pool thread, so one is always free.
FileWorkers::WorkerState* FileWorkers::takeFreeState() {
  MutexLock hold(lock_);
  WorkerState* worker = freeStates_.back();
  freeStates_.pop_back();
  return worker;
}

bool FileWorkers::isDone(const WalkFile& file) {
  MutexLock hold(lock_);
  return std::find(done_.begin(), done_.end(), file.step) != done_.end();
}

void FileWorkers::forget(const WalkFile& file) {
  MutexLock hold(lock_);
  done_.erase(std::remove(done_.begin(), done_.end(), file.step), done_.end());
}

bool FileWorkers::walkerHasWork() const {
  if (running_ == 0) return true;
  if (wakeOnAnyFinish_) return finishedCount_ != waitedFrom_;
  const bool nextDone =
      awaited_ != nullptr
          ? std::find(done_.begin(), done_.end(), awaited_->step) != done_.end()
          : finishedCount_ != waitedFrom_;
  return nextDone && (finishedCount_ - waitedFrom_ >= wakeBatch_ ||
                      running_ < threadCount_);
}

void FileWorkers::waitForWork(const WalkFile* next) {
  waitUntilWalkerHasWork(next, false);
}

void FileWorkers::waitForAnyFinish() { waitUntilWalkerHasWork(nullptr, true); }

void FileWorkers::waitUntilWalkerHasWork(const WalkFile* next, bool anyFinish) {
  MutexLock hold(lock_);
  awaited_ = next;
  wakeOnAnyFinish_ = anyFinish;
  waitedFrom_ = finishedCount_;
  while (!walkerHasWork()) finishedOne_.wait(lock_);
  awaited_ = nullptr;
  wakeOnAnyFinish_ = false;
}

void FileWorkers::waitUntilIdle() {
  MutexLock hold(lock_);
  // A worker that finishes signals only when the walking thread has work,
  // and the last one to finish always does.
  while (running_ != 0) finishedOne_.wait(lock_);
}

void FileWorkers::runAlone(WalkFile* file) {
  assert(!isInline());
  file->prepared.reset();
  releaseIdleBuffers();
  budget_.beginAlone();
  file->setAside = 0;
  file->alone = true;
  // No copy of its result: the one-at-a-time walk needs none either, and
  // the file must not need more memory than there.
  workOn(file, *states_.front(), nullptr);
}

bool FileWorkers::idle() {
  MutexLock hold(lock_);
  return running_ == 0;
}

void FileWorkers::releaseIdleBuffers() {
  for (std::unique_ptr<WorkerState>& worker : states_) {
    worker->buffers.release();
  }
}
