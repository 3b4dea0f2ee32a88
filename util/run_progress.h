// How far a walk has got, for a display on another thread, and what it did
// to each file, for the summary at its end.
#ifndef SIEVEDISC_UTIL_RUN_PROGRESS_H_
#define SIEVEDISC_UTIL_RUN_PROGRESS_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

// What became of one file the walk worked on.
enum class FileFate {
  kThinned,        // its new member was written
  kErased,         // zeroed and recorded with length 0
  kNothingToDrop,  // left unchanged: every record kept, no room to gain
  kDoesNotFit,     // left unchanged: the new member is longer
  kUnreadable,     // left unchanged: its bytes could not be read
  kNoMemory,       // left unchanged: no memory for it
  kDamagedKept,    // left unchanged: it does not expand, and was kept
  kEmpty,          // left unchanged: recorded with length 0
  kDataAfter,      // left unchanged: data after its members does not expand
};
constexpr int kFileFates = 9;

struct RunProgress {
  // The files the walk will work on and their recorded lengths; set before
  // the first of them starts.
  std::atomic<uint64_t> filesTotal{0};
  std::atomic<uint64_t> bytesTotal{0};
  // Files done, and their compressed bytes credited as the work on them
  // goes: a file's work may credit a little more than its length when it
  // runs again (done() holds it to the total).
  std::atomic<uint64_t> filesDone{0};
  std::atomic<uint64_t> bytesDone{0};

  // For the summary, kept by the walking thread and read once the walk has
  // ended.
  std::array<uint64_t, kFileFates> fates{};
  uint64_t bytesBefore = 0;  // recorded lengths of the files done
  uint64_t bytesAfter = 0;   // what their records hold afterwards

  uint64_t credited() const {
    return std::min(bytesDone.load(std::memory_order_relaxed),
                    bytesTotal.load(std::memory_order_relaxed));
  }
  uint64_t fate(FileFate which) const {
    return fates[static_cast<int>(which)];
  }
};

#endif  // SIEVEDISC_UTIL_RUN_PROGRESS_H_
