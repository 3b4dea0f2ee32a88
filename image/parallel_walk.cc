#include "image/parallel_walk.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/memory_budget.h"
#include "image/pending_writes.h"
#include "image/rewrite_file.h"
#include "image/worker_pool.h"
#include "image/worker_state.h"

namespace {

// One file to rewrite.  Set up by the walking thread before its work
// starts; `state` is guarded by the walk's lock; the rest belongs to the
// worker while the file runs and to the walking thread otherwise.
struct Job {
  enum class State { kWaiting, kRunning, kDone };
  std::string name;
  uint64_t offset;
  uint32_t size;
  uint64_t position;  // of its read and write in the walk's order
  uint64_t setAside = 0;
  bool alone = false;
  State state = State::kWaiting;
  RewriteOutcome outcome;
  // The bytes to write, copied out of the worker's buffers: only they wait
  // for the commit.
  std::unique_ptr<ByteBuffer> bytes;
};

// A directory block read ahead, with its entries and their files.
struct Block {
  enum class Kind { kEntries, kEnd, kReadError };
  Kind kind = Kind::kEnd;
  uint64_t offset = 0;
  uint64_t writeBack = 0;  // the walk position of its write-back
  std::vector<uint8_t> bytes;
  std::vector<DirectoryEntry> entries;
  std::vector<std::unique_ptr<Job>> jobs;  // one per entry, null if none
  size_t committed = 0;                    // entries done
};

class ParallelWalk {
 public:
  ParallelWalk(ImageFile& image, const RootDirectory& root,
               int32_t maxFrequency, const WalkOptions& options,
               MessageSink& sink)
      : image_(image),
        root_(root),
        maxFrequency_(maxFrequency),
        sink_(sink),
        workers_(options.workers),
        mostInFlight_(std::max(16, 4 * options.workers)),
        budget_(options.memoryBudget),
        results_(budget_),
        pool_(options.workers) {
    for (int i = 0; i < workers_; ++i) {
      states_.push_back(std::make_unique<WorkerState>(budget_));
      freeStates_.push_back(states_.back().get());
    }
  }

  int run();
  bool fileReadFailed() const { return fileReadFailed_; }

 private:
  enum class Step { kProgress, kBlocked, kEnded };

  bool wantsBlock() const;
  bool planBlock();
  void addJobs(Block& block);
  bool startJobs();
  void start(Job* job, uint64_t setAside, bool alone);
  void workOn(Job* job, WorkerState& worker);
  WorkerState* takeWorkerState();
  void forget(Job* job);
  Step commitNext(int* result);
  Step commitEntry(Block& block);
  void retryAlone(Job* job);
  bool isDone(const Job* job);
  Job* nextToCommit();
  bool walkerHasWork() const;
  void waitForWork();

  ImageFile& image_;
  const RootDirectory root_;
  const int32_t maxFrequency_;
  MessageSink& sink_;
  const int workers_;
  // Files started and not yet committed, at most: enough that the workers
  // never run dry between two wake-ups of the walking thread.
  const int mostInFlight_;
  ExtentSections sections_;
  bool fileReadFailed_ = false;
  MemoryBudget budget_;
  BudgetAllocator results_;
  // After the budget they charge, so that they are gone before it.
  std::vector<std::unique_ptr<WorkerState>> states_;
  PendingWrites pending_;
  std::deque<Block> blocks_;  // read, not yet written back, in walk order
  std::deque<Job*> waiting_;  // files not started, in walk order
  uint32_t nextBlock_ = 0;
  bool planEnded_ = false;
  uint64_t nextPosition_ = 0;
  int inFlight_ = 0;  // files started and not yet committed

  std::mutex lock_;
  std::condition_variable finished_;
  std::vector<WorkerState*> freeStates_;
  int running_ = 0;
  uint64_t finishedCount_ = 0;
  // What the walking thread waits for: the file it commits next, and
  // finishedCount_ when it began to wait.
  const Job* awaited_ = nullptr;
  uint64_t waitedFrom_ = 0;

  // Last, so that it is closed, and its threads done, before the rest goes.
  WorkerPool pool_;
};

// Enough files ahead to keep every worker busy, across block ends, while
// only a few blocks wait in memory.
bool ParallelWalk::wantsBlock() const {
  constexpr size_t kMostBlocksAhead = 64;
  return !planEnded_ && waiting_.size() < static_cast<size_t>(mostInFlight_) &&
         blocks_.size() < kMostBlocksAhead;
}

// Reads the next directory block, when no earlier write is still to be
// made over it.  False when nothing more can be planned now.
bool ParallelWalk::planBlock() {
  if (planEnded_) return false;
  Block block;
  if (nextBlock_ == root_.blockCount) {
    planEnded_ = true;
    blocks_.push_back(std::move(block));
    return false;
  }
  block.offset = root_.blockPosition(nextBlock_);
  if (!pending_.mayRead(nextPosition_, block.offset, root_.blockSize)) {
    return false;
  }
  block.bytes.resize(root_.blockSize);
  if (image_.readAt(block.offset, block.bytes.data(), root_.blockSize) !=
      root_.blockSize) {
    block.kind = Block::Kind::kReadError;
  } else if (block.bytes[0] != 0) {
    block.kind = Block::Kind::kEntries;
  }
  if (block.kind != Block::Kind::kEntries) {
    planEnded_ = true;
    blocks_.push_back(std::move(block));
    return false;
  }
  ++nextPosition_;
  addJobs(block);
  block.writeBack = nextPosition_++;
  pending_.add(block.writeBack, block.offset, root_.blockSize);
  ++nextBlock_;
  blocks_.push_back(std::move(block));
  return true;
}

void ParallelWalk::addJobs(Block& block) {
  block.entries = namedEntries(block.bytes.data(), root_.blockSize, sections_);
  for (const DirectoryEntry& entry : block.entries) {
    std::unique_ptr<Job> job;
    if (entry.kind == DirectoryEntry::Kind::kRewritten) {
      job = std::make_unique<Job>();
      job->name = entry.name;
      job->offset = root_.fileOffset(entry.extentBlock);
      job->size = entry.size;
      job->position = nextPosition_++;
      // Whatever the file's work comes to, it is taken to write all of
      // its bytes: a later read over them waits for that write.
      pending_.add(job->position, job->offset, job->size);
      waiting_.push_back(job.get());
    }
    block.jobs.push_back(std::move(job));
  }
}

// Starts files in the walk's order while their bytes may be read and the
// budget lets them in.  Keeping the order means the file whose result is
// committed next is never kept out by later ones.
bool ParallelWalk::startJobs() {
  bool started = false;
  while (!waiting_.empty() && inFlight_ < mostInFlight_) {
    Job* job = waiting_.front();
    if (!pending_.mayRead(job->position, job->offset, job->size)) break;
    const uint64_t need = expectedRewriteMemory(job->size);
    MemoryBudget::Start start = budget_.tryStart(need);
    if (start == MemoryBudget::Start::kNo && inFlight_ == 0) {
      // Nothing else is in flight: only the buffers the idle workers keep
      // stand in the way, and the file may have all the budget.
      releaseWorkerBuffers(states_);
      start = budget_.tryStart(need);
    }
    if (start == MemoryBudget::Start::kNo) break;
    waiting_.pop_front();
    this->start(job, need, start == MemoryBudget::Start::kAlone);
    started = true;
  }
  return started;
}

void ParallelWalk::start(Job* job, uint64_t setAside, bool alone) {
  job->setAside = setAside;
  job->alone = alone;
  ++inFlight_;
  {
    std::lock_guard<std::mutex> hold(lock_);
    job->state = Job::State::kRunning;
    ++running_;
  }
  pool_.submit([this, job] {
    WorkerState* worker = takeWorkerState();
    workOn(job, *worker);
    bool wake;
    {
      std::lock_guard<std::mutex> hold(lock_);
      freeStates_.push_back(worker);
      job->state = Job::State::kDone;
      --running_;
      ++finishedCount_;
      wake = walkerHasWork();
    }
    if (wake) finished_.notify_one();
  });
}

// There is one state per pool thread, so one is always free.
WorkerState* ParallelWalk::takeWorkerState() {
  std::lock_guard<std::mutex> hold(lock_);
  WorkerState* worker = freeStates_.back();
  freeStates_.pop_back();
  return worker;
}

void ParallelWalk::workOn(Job* job, WorkerState& worker) {
  worker.memory.beginFile(job->setAside);
  job->outcome = prepareRewrite(image_, job->name.c_str(), job->offset,
                                job->size, maxFrequency_, worker.buffers);
  if (job->outcome.writes) {
    job->bytes = std::make_unique<ByteBuffer>(results_);
    if (job->bytes->reserve(job->size)) {
      std::copy_n(job->outcome.bytes, job->size, job->bytes->data());
      job->outcome.bytes = job->bytes->data();
    } else {
      job->outcome = lackOfMemoryOutcome(job->name.c_str(), job->size);
      job->bytes.reset();
    }
  }
  worker.memory.endFile();
  if (job->alone) budget_.endAlone();
}

bool ParallelWalk::isDone(const Job* job) {
  std::lock_guard<std::mutex> hold(lock_);
  return job->state == Job::State::kDone;
}

// Gives back a file's result, committed or to be worked on again.
void ParallelWalk::forget(Job* job) {
  job->outcome = RewriteOutcome();
  job->bytes.reset();
  --inFlight_;
}

// A file that ran short of memory beside others is run again with nothing
// else in flight, as the one-at-a-time walk would have run it, before its
// failure counts.  The files after it give their memory back and start
// again later, and so do the buffers the workers keep.
void ParallelWalk::retryAlone(Job* job) {
  {
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [this] { return running_ == 0; });
  }
  waiting_.clear();
  bool after = false;
  for (Block& block : blocks_) {
    for (std::unique_ptr<Job>& later : block.jobs) {
      if (later.get() == job) after = true;
      if (!after || later == nullptr || later.get() == job) continue;
      if (later->state != Job::State::kWaiting) forget(later.get());
      later->state = Job::State::kWaiting;
      waiting_.push_back(later.get());
    }
  }
  job->bytes.reset();
  releaseWorkerBuffers(states_);
  budget_.beginAlone();
  job->setAside = 0;
  job->alone = true;
  workOn(job, *states_.front());
}

ParallelWalk::Step ParallelWalk::commitEntry(Block& block) {
  const DirectoryEntry& entry = block.entries[block.committed];
  Job* job = block.jobs[block.committed].get();
  if (job != nullptr) {
    if (!isDone(job)) return Step::kBlocked;
    if (job->outcome.noMemory && !job->alone) retryAlone(job);
  }
  reportEntry(entry, sink_);
  if (job != nullptr) {
    const int64_t length =
        commitRewrite(image_, job->offset, job->size, job->outcome, sink_);
    if (length == kRewriteReadFailed) fileReadFailed_ = true;
    storeLength(block.bytes.data(), entry, length);
    pending_.remove(job->position);
    forget(job);
  }
  ++block.committed;
  return Step::kProgress;
}

// Makes the next thing in the walk's order seen: an entry, a block's
// write-back or the walk's end.
ParallelWalk::Step ParallelWalk::commitNext(int* result) {
  if (blocks_.empty()) return Step::kBlocked;
  Block& block = blocks_.front();
  if (block.kind == Block::Kind::kReadError) {
    reportImageReadError(sink_);
    *result = -1;
    return Step::kEnded;
  }
  if (block.kind == Block::Kind::kEnd) {
    *result = 0;
    return Step::kEnded;
  }
  if (block.committed < block.entries.size()) return commitEntry(block);
  writeBackBlock(image_, block.offset, block.bytes.data(), root_.blockSize,
                 sink_);
  pending_.remove(block.writeBack);
  blocks_.pop_front();
  return Step::kProgress;
}

// The file whose result is committed next, if it is still being worked on.
Job* ParallelWalk::nextToCommit() {
  if (blocks_.empty()) return nullptr;
  const Block& block = blocks_.front();
  if (block.committed >= block.jobs.size()) return nullptr;
  return block.jobs[block.committed].get();
}

// Whether the waiting walking thread has something to do: the file it
// commits next is done (any file, when that one is not known), and either
// half the files in flight are done or a worker is about to run dry.
// Waking it for less would cost a switch of threads per file.  Under the
// lock.
bool ParallelWalk::walkerHasWork() const {
  if (running_ == 0) return true;
  const bool nextDone = awaited_ != nullptr
                            ? awaited_->state == Job::State::kDone
                            : finishedCount_ != waitedFrom_;
  const uint64_t batch = static_cast<uint64_t>(mostInFlight_ / 2);
  return nextDone &&
         (finishedCount_ - waitedFrom_ >= batch || running_ < workers_);
}

// Waits until walkerHasWork.  Nothing else can move the walk on: the file
// committed next is always one that runs, since files start in the walk's
// order, its read never waits for a later write, and the budget lets any
// file in when nothing else is held.
void ParallelWalk::waitForWork() {
  const Job* next = nextToCommit();
  std::unique_lock<std::mutex> hold(lock_);
  awaited_ = next;
  waitedFrom_ = finishedCount_;
  finished_.wait(hold, [this] { return walkerHasWork(); });
  awaited_ = nullptr;
}

int ParallelWalk::run() {
  for (;;) {
    bool progress = false;
    while (wantsBlock() && planBlock()) progress = true;
    progress |= startJobs();
    int result = 0;
    Step step;
    while ((step = commitNext(&result)) == Step::kProgress) {
      progress = true;
      // Each commit may free memory, or bytes a waiting read is kept from.
      startJobs();
    }
    if (step == Step::kEnded) return result;
    if (!progress) waitForWork();
  }
}

}  // namespace

int walkInParallel(ImageFile& image, const RootDirectory& root,
                   int32_t maxFrequency, const WalkOptions& options,
                   MessageSink& sink, bool* fileReadFailed) {
  ParallelWalk walk(image, root, maxFrequency, options, sink);
  const int result = walk.run();
  *fileReadFailed = walk.fileReadFailed();
  return result;
}
