#include "image/file_planner.h"

#include <utility>

FilePlanner::FilePlanner(int mostInFlight, size_t mostBlocksAhead,
                         bool onlyAtItsTurn, MemoryBudget& budget,
                         const ReadGate& gate,
                         std::function<void()> releaseIdleMemory)
    : mostInFlight_(mostInFlight),
      mostBlocksAhead_(mostBlocksAhead),
      onlyAtItsTurn_(onlyAtItsTurn),
      budget_(budget),
      gate_(gate),
      releaseIdleMemory_(std::move(releaseIdleMemory)) {}

bool FilePlanner::wantsBlock(size_t blocksAhead) const {
  return waiting_.size() < static_cast<size_t>(mostInFlight_) &&
         blocksAhead < mostBlocksAhead_;
}

void FilePlanner::add(WalkFile* file) { waiting_.push_back(file); }

WalkFile* FilePlanner::nextToStart(const WalkFile* committing) {
  if (waiting_.empty() || inFlight_ >= mostInFlight_) return nullptr;
  WalkFile* file = waiting_.front();
  if (onlyAtItsTurn_ && file != committing) return nullptr;
  if (!gate_.mayRead(file->step, file->offset, file->entry->size)) {
    return nullptr;
  }
  const uint64_t need = expectedRewriteMemory(file->entry->size);
  MemoryBudget::Start start = budget_.tryStart(need);
  if (start == MemoryBudget::Start::kNo && inFlight_ == 0) {
    // Nothing else is in flight: only the buffers the idle workers keep
    // stand in the way, and the file may have all the budget.
    releaseIdleMemory_();
    start = budget_.tryStart(need);
  }
  if (start == MemoryBudget::Start::kNo) return nullptr;
  waiting_.pop_front();
  ++inFlight_;
  file->setAside = need;
  file->alone = start == MemoryBudget::Start::kAlone;
  return file;
}

void FilePlanner::startAgain(const std::vector<WalkFile*>& files) {
  const std::deque<WalkFile*> wasWaiting = std::move(waiting_);
  waiting_.clear();
  size_t w = 0;
  for (WalkFile* file : files) {
    // Files wait in the walk's order, so those still waiting are the last
    // of `files`; any before them had started.
    if (w < wasWaiting.size() && wasWaiting[w] == file) {
      ++w;
    } else {
      --inFlight_;
    }
    waiting_.push_back(file);
  }
}
