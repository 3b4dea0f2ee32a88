#include "image/walk/ordered_walk.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "image/iso9660/directory_record.h"
#include "image/iso9660/image_errors.h"
#include "image/walk/file_planner.h"
#include "image/walk/memory_budget.h"
#include "image/walk/read_gate.h"
#include "image/walk/walk_workers.h"
#include "util/text.h"

namespace {

// The entry's listing line and, for a section of a file in several
// extents or an empty file, that it is left as it is.
void reportEntry(const DirectoryEntry& entry, MessageSink& sink) {
  sink.report(MessageKind::kEntry,
              formatMessage("%s %u", entry.shown.c_str(),
                            static_cast<unsigned>(entry.size)));
  if (entry.kind == DirectoryEntry::Kind::kSection) {
    sink.report(MessageKind::kFileFailed,
                formatMessage("File %s spans several extents, left unchanged",
                              entry.name.c_str()));
  } else if (entry.kind == DirectoryEntry::Kind::kEmpty) {
    sink.report(MessageKind::kNotice,
                formatMessage("File %s is empty, left unchanged",
                              entry.name.c_str()));
  }
}

// What the work on the entry's file left, in its record, in both byte
// orders.
void storeLength(uint8_t* block, const DirectoryEntry& entry,
                 const FileResult& result) {
  if (result.record == FileResult::Record::kKeep) return;
  storeRecordDataLength(
      block + entry.recordOffset,
      result.record == FileResult::Record::kStore ? result.length : 0);
}

// A directory block read ahead, with its entries and their files.
struct PlannedBlock {
  BlockRead read = BlockRead::kEnd;
  uint32_t index = 0;  // in the root directory
  uint64_t offset = 0;
  WalkStep writeBack = 0;
  std::vector<uint8_t> bytes;
  std::vector<DirectoryEntry> entries;
  std::vector<std::unique_ptr<WalkFile>> files;  // one per entry, or null
  size_t committed = 0;                          // entries done
  size_t listed = 0;  // entries whose listing line has been reported
};

// With one worker nothing is read ahead of its turn: a file starts once
// every entry before it is committed and its own listing line reported,
// and a block once the one before it is written back, so reads, writes and
// messages come as a plain loop makes them.  With more, enough files start
// ahead that no worker runs dry between two wake-ups of the walking thread.
int mostInFlight(int workers) {
  return workers <= 1 ? 1 : std::max(16, 4 * workers);
}
// Files started ahead of their turn wait for it holding their slots: were
// they let take all of them, the walk would wait on each file at its turn
// with the workers idle, however evenly its files cost.
int mostAhead(int workers) { return mostInFlight(workers) / 2; }
size_t mostBlocksAhead(int workers) { return workers <= 1 ? 1 : 64; }
bool startsOnlyAtItsTurn(int workers) { return workers <= 1; }

class OrderedWalk {
 public:
  OrderedWalk(ImageFile& image, const RootDirectory& root, FileTask& task,
              MessageSink& sink, const WalkOptions& options,
              WorkerBuffers& inlineBuffers)
      : image_(image),
        root_(root),
        task_(task),
        sink_(sink),
        budget_(options.memoryBudget, options.memoryCeiling),
        workers_(options.workers, mostInFlight(options.workers),
                 mostInFlight(options.workers) / 2, task, budget_,
                 *options.allocator, inlineBuffers),
        planner_(mostInFlight(options.workers), mostAhead(options.workers),
                 mostBlocksAhead(options.workers),
                 startsOnlyAtItsTurn(options.workers), options.memoryBudget,
                 budget_, gate_, [this] {
                   if (workers_.idle()) workers_.releaseIdleBuffers();
                 }) {}

  // Nothing runs once the walk has ended.  The results still held take
  // their memory from the workers' allocator, so they go first.
  ~OrderedWalk() {
    workers_.waitUntilIdle();
    blocks_.clear();
  }

  int run();
  bool blockWriteFailed() const { return blockWriteFailed_; }

 private:
  enum class Progress { kMoved, kBlocked, kEnded };

  bool planBlock();
  void addFiles(PlannedBlock& block);
  bool startFiles();
  void listEntry(PlannedBlock& block);
  Progress commitNext(int* result);
  Progress commitEntry(PlannedBlock& block);
  void commitFile(PlannedBlock& block, const DirectoryEntry& entry,
                  WalkFile& file);
  void rerunAlone(WalkFile* file);
  bool startFilesAgain(const WalkFile* file, bool withIt);
  bool makeRoomForNext();
  const WalkFile* nextToCommit() const;
  const WalkFile* fileAtItsTurn() const;

  ImageFile& image_;
  const RootDirectory root_;
  FileTask& task_;
  MessageSink& sink_;
  ExtentSections sections_;
  ReadGate gate_;
  MemoryBudget budget_;
  std::deque<PlannedBlock> blocks_;  // read, not yet written back, in order
  uint32_t nextBlock_ = 0;
  bool planEnded_ = false;
  bool blockWriteFailed_ = false;
  // After the budget they charge and the blocks their files live in, so
  // that their threads are done before those go (the destructor sees to
  // the results in the blocks, which hold the workers' memory).
  FileWorkers workers_;
  FilePlanner planner_;
};

// Reads the next directory block, when no earlier write is still to be
// made over it.  False when nothing more can be planned now.
bool OrderedWalk::planBlock() {
  if (planEnded_) return false;
  PlannedBlock block;
  if (nextBlock_ == root_.blockCount) {
    planEnded_ = true;
    blocks_.push_back(std::move(block));
    return false;
  }
  block.index = nextBlock_;
  block.offset = root_.blockOffset(nextBlock_);
  if (!gate_.mayRead(gate_.upcomingStep(), block.offset, root_.blockSize)) {
    return false;
  }
  block.bytes.resize(root_.blockSize);
  block.read =
      readDirectoryBlock(image_, root_, nextBlock_, block.bytes.data());
  if (block.read != BlockRead::kEntries) {
    planEnded_ = true;
    blocks_.push_back(std::move(block));
    return false;
  }
  gate_.nextStep();  // the block's read
  ++nextBlock_;
  blocks_.push_back(std::move(block));
  addFiles(blocks_.back());
  return true;
}

void OrderedWalk::addFiles(PlannedBlock& block) {
  block.entries = namedEntries(block.bytes.data(), root_.blockSize, sections_);
  for (const DirectoryEntry& entry : block.entries) {
    std::unique_ptr<WalkFile> file;
    if (entry.kind == DirectoryEntry::Kind::kRewritten) {
      file = std::make_unique<WalkFile>();
      file->entry = &entry;
      file->offset = root_.fileOffset(entry.extentBlock);
      file->step = gate_.nextStep();
      file->expectedMemory = task_.expectedMemory(entry.size);
      // Whatever the file's work comes to, it is taken to write all of its
      // bytes: a later read over them waits for that write.
      if (task_.writesImage()) {
        gate_.planWrite(file->step, file->offset, entry.size);
      }
      planner_.add(file.get());
    }
    block.files.push_back(std::move(file));
  }
  block.writeBack = gate_.nextStep();
  if (task_.writesImage()) {
    gate_.planWrite(block.writeBack, block.offset, root_.blockSize);
  }
}

bool OrderedWalk::startFiles() {
  bool started = false;
  while (WalkFile* file = planner_.nextToStart(fileAtItsTurn())) {
    workers_.start(file);
    started = true;
  }
  return started;
}

// A file that ran short of memory beside others is worked on again with
// nothing else in flight, as the one-at-a-time walk would have worked on
// it, before its failure counts.  When results hold memory (the new bytes
// of a run's files), the files after it give theirs back and start again
// later, and the workers give back the buffers they keep.
void OrderedWalk::rerunAlone(WalkFile* file) {
  workers_.waitUntilIdle();
  if (task_.resultsHoldMemory()) startFilesAgain(file, false);
  workers_.runAlone(file);
}

// The files after `file`, the one committed next, and `file` itself when
// `withIt`, give back their results and wait to start again.  Only while
// nothing runs.  Returns whether any of them had started.
bool OrderedWalk::startFilesAgain(const WalkFile* file, bool withIt) {
  std::vector<WalkFile*> files;
  bool reached = false;
  bool anyStarted = false;
  for (PlannedBlock& block : blocks_) {
    for (std::unique_ptr<WalkFile>& other : block.files) {
      if (other.get() == file) {
        reached = true;
        if (!withIt) continue;
      }
      if (!reached || other == nullptr) continue;
      anyStarted |= other->started;
      other->prepared.reset();
      workers_.forget(*other);
      files.push_back(other.get());
    }
  }
  planner_.startAgain(files);
  return anyStarted;
}

// Files start costliest first, so results of later files can wait while
// the file committed next has not started.  The planner keeps room for it
// as far as files need what they are expected to; when they needed more
// and nothing runs any more, the later results go, as when a file runs
// again alone.  True when there was something to give back.
bool OrderedWalk::makeRoomForNext() {
  const WalkFile* next = nextToCommit();
  if (next == nullptr || next->started || !task_.resultsHoldMemory() ||
      !workers_.idle()) {
    return false;
  }
  return startFilesAgain(next, true);
}

void OrderedWalk::commitFile(PlannedBlock& block, const DirectoryEntry& entry,
                             WalkFile& file) {
  const FileResult result = task_.commit(file, *file.prepared);
  if (task_.writesImage()) {
    storeLength(block.bytes.data(), entry, result);
    gate_.writeDone(file.step);
  }
  file.prepared.reset();
  workers_.forget(file);
  planner_.committed(&file);
}

// The listing line depends on nothing a file's work finds, so it is
// reported as soon as the walk reaches its entry, before the file is done:
// the console shows which file the walk waits for.
void OrderedWalk::listEntry(PlannedBlock& block) {
  if (block.listed > block.committed) return;
  reportEntry(block.entries[block.committed], sink_);
  block.listed = block.committed + 1;
}

OrderedWalk::Progress OrderedWalk::commitEntry(PlannedBlock& block) {
  const DirectoryEntry& entry = block.entries[block.committed];
  WalkFile* file = block.files[block.committed].get();
  listEntry(block);
  if (file != nullptr) {
    if (!workers_.isDone(*file)) return Progress::kBlocked;
    if (file->prepared->lacksMemory && !file->alone) rerunAlone(file);
  }
  if (file != nullptr) {
    commitFile(block, entry, *file);
  } else if (entry.kind != DirectoryEntry::Kind::kListed) {
    task_.passEntry(entry);
  }
  ++block.committed;
  return Progress::kMoved;
}

// Makes the next thing in the walk's order seen: an entry, a block's
// write-back or the walk's end.
OrderedWalk::Progress OrderedWalk::commitNext(int* result) {
  if (blocks_.empty()) return Progress::kBlocked;
  PlannedBlock& block = blocks_.front();
  switch (block.read) {
    case BlockRead::kReadError:
      reportImageReadError(sink_);
      sink_.report(MessageKind::kReason,
                   readFailureReason(
                       "root directory block " + std::to_string(block.index),
                       block.offset, root_.blockSize, image_));
      *result = -1;
      return Progress::kEnded;
    case BlockRead::kEnd:
      *result = 0;
      return Progress::kEnded;
    case BlockRead::kEntries:
      break;
  }
  if (block.committed < block.entries.size()) return commitEntry(block);
  if (task_.writesImage()) {
    task_.beforeBlockWrite(block.offset, block.bytes.data());
    const bool written = writeBackBlock(image_, block.offset,
                                        block.bytes.data(), root_.blockSize,
                                        sink_);
    task_.afterBlockWrite(block.offset, written);
    blockWriteFailed_ |= !written;
    gate_.writeDone(block.writeBack);
  }
  blocks_.pop_front();
  return Progress::kMoved;
}

// The file committed next, if the next entry is one.
const WalkFile* OrderedWalk::nextToCommit() const {
  if (blocks_.empty()) return nullptr;
  const PlannedBlock& block = blocks_.front();
  if (block.committed >= block.files.size()) return nullptr;
  return block.files[block.committed].get();
}

// The file committed next once its listing line has been reported: its
// turn has come in the one-at-a-time walk.
const WalkFile* OrderedWalk::fileAtItsTurn() const {
  if (blocks_.empty() || blocks_.front().listed <= blocks_.front().committed) {
    return nullptr;
  }
  return nextToCommit();
}

int OrderedWalk::run() {
  for (;;) {
    bool moved = false;
    while (planner_.wantsBlock(blocks_.size()) && planBlock()) moved = true;
    int result = 0;
    Progress progress;
    do {
      // Each commit may free memory, or bytes a waiting read is kept from,
      // or reach a file whose turn has come.
      moved |= startFiles();
      progress = commitNext(&result);
      moved |= progress == Progress::kMoved;
    } while (progress == Progress::kMoved);
    if (progress == Progress::kEnded) return result;
    if (startFiles() || moved || makeRoomForNext()) continue;
    // A file that has not started is not waited for: any file that ends
    // may free what it needs.
    const WalkFile* next = nextToCommit();
    if (next != nullptr && !next->started) {
      workers_.waitForAnyFinish();
    } else {
      workers_.waitForWork(next);
    }
  }
}

}  // namespace

int walkRootDirectory(ImageFile& image, const RootDirectory& root,
                      FileTask& task, MessageSink& sink,
                      const WalkOptions& options,
                      WorkerBuffers& inlineBuffers,
                      bool* blockWriteFailed) {
  OrderedWalk walk(image, root, task, sink, options, inlineBuffers);
  const int result = walk.run();
  if (blockWriteFailed != nullptr) *blockWriteFailed = walk.blockWriteFailed();
  return result;
}
