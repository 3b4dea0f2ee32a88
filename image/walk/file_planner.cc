#include "image/walk/file_planner.h"

#include <algorithm>
#include <utility>

FilePlanner::FilePlanner(int mostInFlight, int mostAhead,
                         size_t mostBlocksAhead, bool onlyAtItsTurn,
                         uint64_t budgetLimit, MemoryBudget& budget,
                         const ReadGate& gate,
                         std::function<void()> releaseIdleMemory)
    : mostInFlight_(mostInFlight),
      mostAhead_(mostAhead),
      mostBlocksAhead_(mostBlocksAhead),
      onlyAtItsTurn_(onlyAtItsTurn),
      budgetLimit_(budgetLimit),
      budget_(budget),
      gate_(gate),
      releaseIdleMemory_(std::move(releaseIdleMemory)) {}

bool FilePlanner::wantsBlock(size_t blocksAhead) const {
  if (blocksAhead >= mostBlocksAhead_) return false;
  return waiting_.size() < static_cast<size_t>(mostInFlight_) ||
         waitingNeed_ < budgetLimit_;
}

void FilePlanner::add(WalkFile* file) {
  waiting_.push_back(file);
  // One worker takes files only in the walk's order.
  if (!onlyAtItsTurn_) {
    byCost_.insert(file);
    waitingMemory_.insert(file->expectedMemory);
  }
  waitingNeed_ += file->expectedMemory;
}

void FilePlanner::remove(WalkFile* file) {
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), file));
  if (byCost_.erase(file) > 0) {
    waitingMemory_.erase(waitingMemory_.find(file->expectedMemory));
  }
  waitingNeed_ -= file->expectedMemory;
}

// Whether `file` may start now, and if so takes its budget.
bool FilePlanner::mayStart(WalkFile* file, bool front) {
  const uint64_t need = budget_.mostForOneFile(file->expectedMemory);
  if (!front) {
    // The front must still fit once this file is in; the cheaper check
    // first.
    const uint64_t frontNeed =
        budget_.mostForOneFile(waiting_.front()->expectedMemory);
    if (!budget_.fits(need + frontNeed)) return false;
  }
  if (!gate_.mayRead(file->step, file->offset, file->entry->size)) {
    return false;
  }
  MemoryBudget::Start start;
  if (front) {
    start = budget_.tryStart(need);
    if (start == MemoryBudget::Start::kNo) {
      // Only the buffers the idle workers keep may stand in the way.
      releaseIdleMemory_();
      start = budget_.tryStart(need);
    }
  } else {
    start = budget_.tryStart(need);
  }
  if (start == MemoryBudget::Start::kNo) return false;
  file->setAside = need;
  file->alone = start == MemoryBudget::Start::kAlone;
  return true;
}

WalkFile* FilePlanner::nextToStart(const WalkFile* committing) {
  if (waiting_.empty()) return nullptr;
  WalkFile* front = waiting_.front();
  if (onlyAtItsTurn_ && front != committing) return nullptr;
  if (onlyAtItsTurn_) {
    if (inFlight_ >= mostInFlight_ || !mayStart(front, true)) return nullptr;
    return take(front);
  }
  if (inFlight_ >= mostInFlight_) return nullptr;
  // One slot is kept for the front: with only that one left, or the slots
  // for files ahead of it all taken, no other file need be looked at,
  // however many wait.
  if (inFlight_ == mostInFlight_ - 1 || aheadInFlight_ >= mostAhead_ ||
      !anyBesideFrontFits(front)) {
    if (!mayStart(front, true)) return nullptr;
    return take(front);
  }
  for (WalkFile* file : byCost_) {
    if (mayStart(file, file == front)) return take(file);
  }
  return nullptr;
}

// When the file expected to need least, but for the front, does not fit
// beside the front, none does, and the many that wait need not each be
// looked at.
bool FilePlanner::anyBesideFrontFits(const WalkFile* front) const {
  auto least = waitingMemory_.begin();
  if (least != waitingMemory_.end() && *least == front->expectedMemory) {
    ++least;  // the front's own (any other of the same need is next)
  }
  if (least == waitingMemory_.end()) return false;
  return budget_.fits(budget_.mostForOneFile(*least) +
                      budget_.mostForOneFile(front->expectedMemory));
}

WalkFile* FilePlanner::take(WalkFile* file) {
  file->ahead = file != waiting_.front();
  remove(file);
  ++inFlight_;
  aheadInFlight_ += file->ahead;
  file->started = true;
  return file;
}

void FilePlanner::forgetStart(WalkFile* file) {
  file->started = false;
  --inFlight_;
  aheadInFlight_ -= file->ahead;
  file->ahead = false;
}

void FilePlanner::committed(WalkFile* file) { forgetStart(file); }

void FilePlanner::startAgain(const std::vector<WalkFile*>& files) {
  waiting_.clear();
  byCost_.clear();
  waitingMemory_.clear();
  waitingNeed_ = 0;
  for (WalkFile* file : files) {
    if (file->started) forgetStart(file);
    add(file);
  }
}
