#include "image/preview.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "image/memory_budget.h"
#include "image/root_directory.h"
#include "image/worker_pool.h"
#include "image/worker_state.h"

namespace {

// Shows what a run shows for one entry, and what it would do to its file.
// `file` is the entry's preview when it is a file the run works on.
void showEntry(const DirectoryEntry& entry, const FilePreview& file,
               MessageSink& sink, PreviewListener& listener) {
  reportEntry(entry, sink);
  if (entry.kind == DirectoryEntry::Kind::kListed) return;
  if (entry.kind == DirectoryEntry::Kind::kSection) {
    FilePreview sections;
    sections.name = entry.name;
    sections.size = entry.size;
    sections.sections = true;
    listener.filePreviewed(sections);
    return;
  }
  reportExpansion(file.expansion, entry.name.c_str(), sink);
  listener.filePreviewed(file);
}

// One file after another on the calling thread.  Nothing is written, so
// every block is read as the image holds it.
int previewOneByOne(ImageFile& image, const RootDirectory& root,
                    int32_t maxFrequency, RewriteBuffers& buffers,
                    MessageSink& sink, PreviewListener& listener) {
  uint8_t block[kMaxBlockSize];
  ExtentSections sections;
  for (uint32_t k = 0; k < root.blockCount; ++k) {
    if (image.readAt(root.blockPosition(k), block, root.blockSize) !=
        root.blockSize) {
      reportImageReadError(sink);
      return -1;
    }
    if (block[0] == 0) return 0;
    for (const DirectoryEntry& entry :
         namedEntries(block, root.blockSize, sections)) {
      FilePreview file;
      if (entry.kind == DirectoryEntry::Kind::kRewritten) {
        file =
            previewFile(image, entry.name, root.fileOffset(entry.extentBlock),
                        entry.size, maxFrequency, buffers);
      }
      showEntry(entry, file, sink, listener);
    }
  }
  return 0;
}

// One thing to show, in the walk's order: a named entry and the work on
// its file, or the read error that ends the walk.  `done` is guarded by
// the walk's lock; the rest belongs to the worker while the file runs and
// to the walking thread otherwise.
struct Step {
  bool readError = false;
  DirectoryEntry entry;
  bool works = false;  // a file whose preview runs on a worker
  bool alone = false;
  bool done = false;
  uint64_t setAside = 0;
  FilePreview file;
};

// The preview's files worked on by a pool, shown in the walk's order on
// the calling thread.  A preview writes nothing, so no read has to wait
// for an earlier write: only the memory budget and the number of results
// waiting to be shown hold the files back.
class PreviewWalk {
 public:
  PreviewWalk(ImageFile& image, const RootDirectory& root, int32_t maxFrequency,
              const WalkOptions& options, MessageSink& sink,
              PreviewListener& listener)
      : image_(image),
        root_(root),
        maxFrequency_(maxFrequency),
        workers_(options.workers),
        sink_(sink),
        listener_(listener),
        budget_(options.memoryBudget),
        pool_(options.workers) {
    for (int i = 0; i < workers_; ++i) {
      states_.push_back(std::make_unique<WorkerState>(budget_));
      freeStates_.push_back(states_.back().get());
    }
  }

  int run();

 private:
  bool wantsBlock() const;
  void planBlock();
  void startFiles();
  void start(Step* step, uint64_t setAside, bool alone);
  void workOn(Step* step, WorkerState& worker);
  void rerunAlone(Step* step);
  void waitFor(const Step* step);

  ImageFile& image_;
  const RootDirectory root_;
  const int32_t maxFrequency_;
  const int workers_;
  MessageSink& sink_;
  PreviewListener& listener_;
  MemoryBudget budget_;
  // After the budget they charge, so that they are gone before it.
  std::vector<std::unique_ptr<WorkerState>> states_;
  ExtentSections sections_;
  std::deque<std::unique_ptr<Step>> steps_;  // planned, not yet shown
  std::deque<Step*> waiting_;                // files not started, in order
  uint32_t nextBlock_ = 0;
  bool planEnded_ = false;
  int inFlight_ = 0;  // files started and not yet shown

  std::mutex lock_;
  std::condition_variable finished_;
  std::vector<WorkerState*> freeStates_;
  int running_ = 0;
  const Step* awaited_ = nullptr;  // the file the walking thread waits for

  // Last, so that its threads are done before the rest goes.
  WorkerPool pool_;
};

// Enough files ahead to keep every worker busy, while only a bounded
// number of entries waits to be shown.
bool PreviewWalk::wantsBlock() const {
  constexpr size_t kMostStepsAhead = 4096;
  return !planEnded_ && waiting_.size() < 2 * static_cast<size_t>(workers_) &&
         steps_.size() < kMostStepsAhead;
}

void PreviewWalk::planBlock() {
  if (nextBlock_ == root_.blockCount) {
    planEnded_ = true;
    return;
  }
  uint8_t block[kMaxBlockSize];
  if (image_.readAt(root_.blockPosition(nextBlock_), block, root_.blockSize) !=
      root_.blockSize) {
    auto step = std::make_unique<Step>();
    step->readError = true;
    steps_.push_back(std::move(step));
    planEnded_ = true;
    return;
  }
  ++nextBlock_;
  if (block[0] == 0) {
    planEnded_ = true;
    return;
  }
  for (DirectoryEntry& entry :
       namedEntries(block, root_.blockSize, sections_)) {
    auto step = std::make_unique<Step>();
    step->works = entry.kind == DirectoryEntry::Kind::kRewritten;
    step->entry = std::move(entry);
    if (step->works) waiting_.push_back(step.get());
    steps_.push_back(std::move(step));
  }
}

// Starts files in the walk's order while the budget lets them in, so that
// the file shown next is never kept out by later ones.
void PreviewWalk::startFiles() {
  const int mostInFlight = std::max(16, 4 * workers_);
  while (!waiting_.empty() && inFlight_ < mostInFlight) {
    Step* step = waiting_.front();
    const uint64_t need = expectedRewriteMemory(step->entry.size);
    MemoryBudget::Start start = budget_.tryStart(need);
    if (start == MemoryBudget::Start::kNo && inFlight_ == 0) {
      // Only the buffers idle workers keep stand in the way.
      releaseWorkerBuffers(states_);
      start = budget_.tryStart(need);
    }
    if (start == MemoryBudget::Start::kNo) return;
    waiting_.pop_front();
    this->start(step, need, start == MemoryBudget::Start::kAlone);
  }
}

void PreviewWalk::start(Step* step, uint64_t setAside, bool alone) {
  step->setAside = setAside;
  step->alone = alone;
  ++inFlight_;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++running_;
  }
  pool_.submit([this, step] {
    WorkerState* worker;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // One state per pool thread: one is always free.
      worker = freeStates_.back();
      freeStates_.pop_back();
    }
    workOn(step, *worker);
    bool wake;
    {
      std::lock_guard<std::mutex> hold(lock_);
      freeStates_.push_back(worker);
      step->done = true;
      --running_;
      // Waking the walking thread for a file it does not wait for would
      // cost a switch of threads per file.
      wake = step == awaited_ || running_ == 0;
    }
    if (wake) finished_.notify_one();
  });
}

void PreviewWalk::workOn(Step* step, WorkerState& worker) {
  worker.memory.beginFile(step->setAside);
  step->file = previewFile(image_, step->entry.name,
                           root_.fileOffset(step->entry.extentBlock),
                           step->entry.size, maxFrequency_, worker.buffers);
  worker.memory.endFile();
  if (step->alone) budget_.endAlone();
}

void PreviewWalk::waitFor(const Step* step) {
  std::unique_lock<std::mutex> hold(lock_);
  awaited_ = step;
  finished_.wait(hold, [step] { return step->done; });
  awaited_ = nullptr;
}

// A file short of memory beside others is worked on again with nothing
// else in flight, as a run would, before its lack of memory is shown.  The
// files after it that are done hold only their counts.
void PreviewWalk::rerunAlone(Step* step) {
  {
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [this] { return running_ == 0; });
  }
  releaseWorkerBuffers(states_);
  budget_.beginAlone();
  step->setAside = 0;
  step->alone = true;
  workOn(step, *states_.front());
}

int PreviewWalk::run() {
  for (;;) {
    while (wantsBlock()) planBlock();
    startFiles();
    if (steps_.empty()) return 0;
    Step* front = steps_.front().get();
    if (front->readError) {
      reportImageReadError(sink_);
      return -1;
    }
    if (front->works) {
      // Nothing is in flight ahead of it: it has started.
      waitFor(front);
      if (front->file.expansion == ExpandOutcome::kNoMemory && !front->alone) {
        rerunAlone(front);
      }
      --inFlight_;
    }
    showEntry(front->entry, front->file, sink_, listener_);
    steps_.pop_front();
  }
}

}  // namespace

FilePreview previewFile(ImageFile& image, const std::string& name,
                        uint64_t offset, uint32_t size, int32_t maxFrequency,
                        RewriteBuffers& buffers) {
  FilePreview file;
  file.name = name;
  file.size = size;
  uint32_t produced = 0;
  file.expansion = readAndExpand(image, offset, size, buffers, &produced);
  if (file.expansion == ExpandOutcome::kExpanded) {
    file.tally = tallyRecords(buffers.expanded.data(), produced, maxFrequency);
  }
  return file;
}

int previewImageFile(ImageFile& image, int32_t maxFrequency,
                     RewriteBuffers& buffers, MessageSink& sink,
                     PreviewListener& listener, const WalkOptions& options) {
  RootDirectory root;
  if (!readRootDirectory(image, &root, sink)) return -1;
  if (options.workers <= 1) {
    return previewOneByOne(image, root, maxFrequency, buffers, sink, listener);
  }
  PreviewWalk walk(image, root, maxFrequency, options, sink, listener);
  return walk.run();
}

int previewImage(const char* imagePath, int32_t maxFrequency, MessageSink& sink,
                 PreviewListener& listener, const WalkOptions& options) {
  std::unique_ptr<ImageFile> image = openImageFileToRead(imagePath);
  if (image == nullptr) {
    sink.report(MessageKind::kImageFailed, "Can not open ISO image");
    return -1;
  }
  RewriteBuffers buffers;
  return previewImageFile(*image, maxFrequency, buffers, sink, listener,
                          options);
}
