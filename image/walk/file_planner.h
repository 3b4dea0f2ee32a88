// Which of the walk's files start next: the costliest first within the
// look-ahead, as far as the read gate and the memory budget allow.
#ifndef SIEVEDISC_IMAGE_WALK_FILE_PLANNER_H_
#define SIEVEDISC_IMAGE_WALK_FILE_PLANNER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "image/walk/file_task.h"
#include "image/walk/memory_budget.h"
#include "image/walk/read_gate.h"

// The files waiting to start are the walk's files not yet started, in the
// walk's order; the first of them is the front.  A large file late in the
// walk would run alone at its end, so the file with the most expected work
// (its recorded length) starts first, while everything anyone sees stays
// in the walk's order.  The front is kept startable: another file starts
// only when the front's expected memory and an in-flight slot would still
// be left for it.  Files started ahead of the front wait for their turn
// holding their slots, so only some of the slots may go to them: the rest
// keep the walk's own order flowing.  Only the walking thread uses it.
class FilePlanner {
 public:
  // At most `mostInFlight` files are started and not yet committed, at most
  // `mostAhead` of them started ahead of the front, and at most
  // `mostBlocksAhead` directory blocks wait for their write-back.
  // With `onlyAtItsTurn`, a file starts only once the walk's commit has
  // reached it.  `releaseIdleMemory` gives back what idle workers keep,
  // when the front cannot start.
  FilePlanner(int mostInFlight, int mostAhead, size_t mostBlocksAhead,
              bool onlyAtItsTurn, uint64_t budgetLimit, MemoryBudget& budget,
              const ReadGate& gate, std::function<void()> releaseIdleMemory);

  // Whether another directory block should be read now, with `blocksAhead`
  // blocks read and not yet written back: while the files waiting are few,
  // or are expected to need less than the budget, so that a costly file
  // late in the walk is seen early; only a few blocks wait at once.
  bool wantsBlock(size_t blocksAhead) const;

  // A file of the walk, in the walk's order.
  void add(WalkFile* file);
  // The next file that may start now, its budget taken (setAside, alone)
  // and marked started; null when none may.  `committing` is the file the
  // walk's commit has reached, if it has reached one.
  WalkFile* nextToStart(const WalkFile* committing);
  // A started file has been committed.
  void committed(WalkFile* file);
  // `files`, the walk's files after the one committed next, in the walk's
  // order, none of them running: they wait again, as if none had started.
  void startAgain(const std::vector<WalkFile*>& files);

 private:
  bool mayStart(WalkFile* file, bool front);

  const int mostInFlight_;
  const int mostAhead_;
  const size_t mostBlocksAhead_;
  const bool onlyAtItsTurn_;
  const uint64_t budgetLimit_;
  MemoryBudget& budget_;
  const ReadGate& gate_;
  std::function<void()> releaseIdleMemory_;
  // The costliest first; among equals, the earliest.
  struct CostlierFirst {
    bool operator()(const WalkFile* a, const WalkFile* b) const {
      if (a->entry->size != b->entry->size) {
        return a->entry->size > b->entry->size;
      }
      return a->step < b->step;
    }
  };

  void remove(WalkFile* file);
  bool anyBesideFrontFits(const WalkFile* front) const;
  // Marks `file`, which may start, started, and hands it out.
  WalkFile* take(WalkFile* file);
  // Gives back the slot of a started file.
  void forgetStart(WalkFile* file);

  std::vector<WalkFile*> waiting_;  // not started, in the walk's order
  std::set<WalkFile*, CostlierFirst> byCost_;  // the same files
  std::multiset<uint64_t> waitingMemory_;      // their expected memory
  uint64_t waitingNeed_ = 0;                   // their expected memory
  int inFlight_ = 0;                           // started and not yet committed
  int aheadInFlight_ = 0;                      // of them, started ahead
};

#endif  // SIEVEDISC_IMAGE_WALK_FILE_PLANNER_H_
