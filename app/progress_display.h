// The status line that shows a user at a terminal how far the work has
// got, and the summary at the end of a run that showed it.
#ifndef SIEVEDISC_APP_PROGRESS_DISPLAY_H_
#define SIEVEDISC_APP_PROGRESS_DISPLAY_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "util/run_progress.h"

// Whether `choice` shows progress here: kAuto only where standard error is
// a terminal, that draws, with the process in its foreground.
bool progressWanted(ProgressChoice choice);

// What one status line shows.  A rate or a time below 0 is not known yet.
struct ProgressFigures {
  uint64_t filesDone = 0;
  uint64_t filesTotal = 0;
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  double bytesPerSecond = -1;
  double secondsLeft = -1;
};

// "sievedisc: 3/12 .GZ files, 41.5 MiB of 88.0 MiB (47%), 9.1 MiB/s, 5 s left",
// with "IMAGE: " after "sievedisc: " when `image` is not empty.
std::string progressText(const ProgressFigures& figures,
                         const std::string& image = "");

// A count of bytes as a user reads it: "512 B", "41.5 MiB".
std::string formatBytes(uint64_t bytes);

// A span of time: "0.4 s", "12 s", "3 min 05 s", "2 h 10 min".
std::string formatSeconds(double seconds);

// The rate over the last few seconds of samples of the bytes done.
class RateWindow {
 public:
  explicit RateWindow(double spanSeconds = 5) : span_(spanSeconds) {}
  void add(double seconds, uint64_t bytesDone);
  // Bytes per second over the samples kept; -1 before they cover a second.
  double bytesPerSecond() const;

 private:
  struct Sample {
    double seconds;
    uint64_t bytes;
  };
  double span_;
  std::deque<Sample> samples_;
};

// The figures of `progress` now, `seconds` into the work, with the rate
// from `window` (to which this sample is added).
ProgressFigures figuresOf(const RunProgress& progress, double seconds,
                          RateWindow& window);

// The summary lines (without "sievedisc: ") of a run that took `seconds`;
// `preview` for one that only read.
std::vector<std::string> summaryLines(const RunProgress& progress,
                                      double seconds, bool preview);

// Shows `progress` on standard error, from a thread of its own, from a
// short while after it starts until stop(): drawn in place on a terminal
// twice a second, elsewhere a line every two seconds (or every `interval`,
// when given).
class ProgressDisplay {
 public:
  // Each line names `image`, unless it is "".
  ProgressDisplay(const RunProgress& progress, bool onTerminal,
                  std::chrono::milliseconds interval = {},
                  std::string image = "");
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Takes the line away; returns the seconds since the start.
  double stop();

 private:
  void run();

  const RunProgress& progress_;
  const std::chrono::steady_clock::time_point start_;
  const std::chrono::milliseconds interval_;
  const std::string image_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by lock_
  std::thread thread_;
};

#endif  // SIEVEDISC_APP_PROGRESS_DISPLAY_H_
