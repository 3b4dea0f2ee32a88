// Which of the walk's files start next: in the walk's order, within the
// look-ahead, the read gate and the memory budget.
#ifndef SIEVEDISC_IMAGE_FILE_PLANNER_H_
#define SIEVEDISC_IMAGE_FILE_PLANNER_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "image/file_task.h"
#include "image/memory_budget.h"
#include "image/read_gate.h"

// Files start in the walk's order, so the file committed next is never
// kept out by later ones: its read waits for no later write, and the
// budget lets any file in once nothing else is held.  Only the walking
// thread uses it.
class FilePlanner {
 public:
  // At most `mostInFlight` files are started and not yet committed, and at
  // most `mostBlocksAhead` directory blocks wait for their write-back.
  // With `onlyAtItsTurn`, a file starts only once the walk's commit has
  // reached it.  `releaseIdleMemory` gives back what idle workers keep,
  // when only that stands in the way of a file.
  FilePlanner(int mostInFlight, size_t mostBlocksAhead, bool onlyAtItsTurn,
              MemoryBudget& budget, const ReadGate& gate,
              std::function<void()> releaseIdleMemory);

  // Whether another directory block should be read now, with `blocksAhead`
  // blocks read and not yet written back: enough files ahead to keep every
  // worker busy across block ends, while only a few blocks wait.
  bool wantsBlock(size_t blocksAhead) const;

  // A file of the walk, in the walk's order.
  void add(WalkFile* file);
  // The next file that may start now, its budget taken (setAside, alone);
  // null when none may.  `committing` is the file the walk's commit has
  // reached, if it has reached one.
  WalkFile* nextToStart(const WalkFile* committing);
  // A started file has been committed.
  void committed() { --inFlight_; }
  // `files`, the walk's files after one that runs again alone, in the
  // walk's order, all done or waiting: they wait again, as if none had
  // started.
  void startAgain(const std::vector<WalkFile*>& files);

 private:
  const int mostInFlight_;
  const size_t mostBlocksAhead_;
  const bool onlyAtItsTurn_;
  MemoryBudget& budget_;
  const ReadGate& gate_;
  std::function<void()> releaseIdleMemory_;
  std::deque<WalkFile*> waiting_;  // not started, in the walk's order
  int inFlight_ = 0;               // started and not yet committed
};

#endif  // SIEVEDISC_IMAGE_FILE_PLANNER_H_
