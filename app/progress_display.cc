/*
 * Turns the shared counters of a run into text for the user, either as a live status line or as
 * closing summary lines. For the live line, figuresOf reads the counters, feeds a sample to a
 * RateWindow and derives rate and time left, and progressText formats the result. ProgressDisplay
 * repeats that path on its own thread until stop() ends it. The display holds the counters by
 * reference, so they must outlive it. summaryLines reads the same counters directly, without a
 * window.
 */
#include "app/progress_display.h"

#include <cmath>
#include <utility>

#include "platform/status_line.h"
#include "util/text.h"

bool progressWanted(ProgressChoice choice) {
  switch (choice) {
    case ProgressChoice::kAlways:
      return true;
    case ProgressChoice::kNever:
      return false;
    case ProgressChoice::kAuto:
      break;
  }
  return errorIsStatusTerminal();
}

std::string formatBytes(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  // The first division happens here, so unit 0 already means KiB: 1536 bytes become 1.5 with unit
  // 0.
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // The bound on unit keeps the index inside kUnits; beyond TiB the number just grows.
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return formatMessage("%.1f %s", value, kUnits[unit]);
}

std::string formatSeconds(double seconds) {
  if (seconds < 10) return formatMessage("%.1f s", seconds);
  // Rounding once, before the split, keeps the parts consistent: 59.6 becomes 60 and reads "1 min
  // 00 s", not "60 s".
  const uint64_t whole = static_cast<uint64_t>(std::llround(seconds));
  if (whole < 60) return formatMessage("%d s", static_cast<int>(whole));
  if (whole < 3600) {
    return formatMessage("%d min %02d s", static_cast<int>(whole / 60),
                         static_cast<int>(whole % 60));
  }
  return formatMessage("%d h %02d min", static_cast<int>(whole / 3600),
                       static_cast<int>(whole / 60 % 60));
}

std::string progressText(const ProgressFigures& figures,
                         const std::string& image) {
  // An empty total counts as complete, which also avoids dividing by zero. The cast truncates, so
  // 999 of 1000 bytes still shows 99%.
  const int percent =
      figures.bytesTotal == 0
          ? 100
          : static_cast<int>(100 * static_cast<double>(figures.bytesDone) /
                             static_cast<double>(figures.bytesTotal));
  std::string text = "sievedisc: ";
  if (!image.empty()) text += oneLineText(image) + ": ";
  text += formatMessage(
      "%llu/%llu .GZ files, %s of %s (%d%%), ",
      static_cast<unsigned long long>(figures.filesDone),
      static_cast<unsigned long long>(figures.filesTotal),
      formatBytes(figures.bytesDone).c_str(),
      formatBytes(figures.bytesTotal).c_str(), percent);
  // The negative marker has to be caught before the cast below, because converting a negative
  // double to uint64_t is undefined.
  if (figures.bytesPerSecond < 0) {
    text += "rate not known yet, ";
  } else {
    text += formatBytes(static_cast<uint64_t>(figures.bytesPerSecond)) + "/s, ";
  }
  if (figures.secondsLeft < 0) {
    text += "time left not known yet";
  } else {
    text += formatSeconds(figures.secondsLeft) + " left";
  }
  return text;
}

// Samples must arrive in time order. With a span of 5 and one sample a second, the sample at 7
// drops those at 0 and 1 and keeps 2 to 7. Two samples stay even after a long gap, so a rate can
// still be computed.
void RateWindow::add(double seconds, uint64_t bytesDone) {
  samples_.push_back({seconds, bytesDone});
  // The oldest kept is at least the span old, so the rate covers it.
  while (samples_.size() > 2 && seconds - samples_[1].seconds >= span_) {
    samples_.pop_front();
  }
}

double RateWindow::bytesPerSecond() const {
  if (samples_.size() < 2) return -1;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const double elapsed = last.seconds - first.seconds;
  if (elapsed < 1) return -1;
  // The subtraction is unsigned, so the byte counts added must not fall from one sample to the
  // next.
  return static_cast<double>(last.bytes - first.bytes) / elapsed;
}

ProgressFigures figuresOf(const RunProgress& progress, double seconds,
                          RateWindow& window) {
  ProgressFigures figures;
  // The relaxed loads give no common snapshot; the counters may be read at slightly different
  // moments, which a display can bear.
  figures.filesDone = progress.filesDone.load(std::memory_order_relaxed);
  figures.filesTotal = progress.filesTotal.load(std::memory_order_relaxed);
  figures.bytesDone = progress.credited();
  figures.bytesTotal = progress.bytesTotal.load(std::memory_order_relaxed);
  window.add(seconds, figures.bytesDone);
  figures.bytesPerSecond = window.bytesPerSecond();
  // Relies on bytesDone not exceeding bytesTotal, or the unsigned result would wrap to a huge
  // remainder.
  const uint64_t left = figures.bytesTotal - figures.bytesDone;
  // Finished work gets 0 even without a known rate. With bytes left and a rate of 0 or -1,
  // secondsLeft keeps its -1 and nothing is divided by zero.
  if (left == 0) {
    figures.secondsLeft = 0;
  } else if (figures.bytesPerSecond > 0) {
    figures.secondsLeft = static_cast<double>(left) / figures.bytesPerSecond;
  }
  return figures;
}

namespace {

struct FateWords {
  FileFate fate;
  const char* words;
};

// The files left unchanged, by why.
constexpr FateWords kUnchanged[] = {
    {FileFate::kNothingToDrop, "nothing to drop"},
    {FileFate::kDoesNotFit, "longer after recompression"},
    {FileFate::kUnreadable, "could not be read"},
    {FileFate::kNoMemory, "too large for the memory"},
    {FileFate::kDamagedKept, "damaged, kept"},
    {FileFate::kDataAfter, "with data that does not expand"},
    {FileFate::kEmpty, "empty"},
};

std::string count(uint64_t n) { return std::to_string(n); }

// "1 .GZ file", "3 .GZ files".
std::string gzFiles(uint64_t n) {
  return count(n) + (n == 1 ? " .GZ file" : " .GZ files");
}

}  // namespace

// The counters are read one by one, so the totals agree with each other only once the workers have
// finished counting.
std::vector<std::string> summaryLines(const RunProgress& progress,
                                      double seconds, bool preview) {
  const uint64_t files = progress.filesDone.load();
  if (preview) {
    return {"previewed " + gzFiles(files) + ", " +
            formatBytes(progress.bytesTotal.load()) + ", in " +
            formatSeconds(seconds)};
  }
  uint64_t unchanged = 0;
  std::string why;
  // Adds up the unchanged files and lists only reasons that occurred, in table order. The first
  // one opens the parenthesis, which is closed below only if it was opened.
  for (const FateWords& entry : kUnchanged) {
    const uint64_t n = progress.fate(entry.fate);
    if (n == 0) continue;
    unchanged += n;
    why += (why.empty() ? " (" : ", ") + count(n) + " " + entry.words;
  }
  if (!why.empty()) why += ")";
  std::string change = "";
  // The percentage is what remains, not what was saved: 4 MiB before and 1 MiB after gives 25.0%.
  if (progress.bytesBefore > 0) {
    change = formatMessage(
        " (%.1f%%)", 100.0 * static_cast<double>(progress.bytesAfter) /
                         static_cast<double>(progress.bytesBefore));
  }
  return {gzFiles(files) + ": " +
              count(progress.fate(FileFate::kThinned)) + " thinned, " +
              count(progress.fate(FileFate::kErased)) + " erased, " +
              count(unchanged) + " left unchanged" + why,
          ".GZ data " + formatBytes(progress.bytesBefore) + " before, " +
              formatBytes(progress.bytesAfter) + " after" + change + ", in " +
              formatSeconds(seconds)};
}

ProgressDisplay::ProgressDisplay(const RunProgress& progress, bool onTerminal,
                                 std::chrono::milliseconds interval,
                                 std::string image)
    : progress_(progress),
      start_(std::chrono::steady_clock::now()),
      interval_(interval.count() > 0          ? interval
                : onTerminal ? std::chrono::milliseconds(500)
                             : std::chrono::milliseconds(2000)),
      image_(std::move(image)) {
  startStatusLine(onTerminal);
  // Started last, because run() uses the other members and the status line at once.
  thread_ = std::thread([this] { run(); });
}

// A std::thread destroyed while joinable ends the process, so this joins it if the caller has not.
// After an earlier stop() the joinable() check skips the second join.
ProgressDisplay::~ProgressDisplay() { stop(); }

double ProgressDisplay::stop() {
  {
    // Setting the flag under the lock keeps the wake-up from falling between run()'s check and its
    // wait. The lock is released before the join, since run() needs it to return.
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joining first means that no status can be drawn after the line is ended.
  if (thread_.joinable()) thread_.join();
  endStatusLine();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       start_)
      .count();
}

void ProgressDisplay::run() {
  RateWindow window;
  // Held except while waiting, so stop() cannot set the flag until a status being drawn is done.
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    // Nothing is shown before the first interval: a short run shows none.
    if (wake_.wait_for(hold, interval_, [this] { return stopping_; })) return;
    const double seconds = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - start_)
                               .count();
    showStatusLine(
        progressText(figuresOf(progress_, seconds, window), image_));
  }
}
