#include "app/log.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/console.h"
#include "platform/file.h"
#include "util/text.h"

namespace {

struct LogState {
  std::mutex lock;
  // Held open for the run: a line costs one write, not an open, a check
  // and a close, and a log moved or removed meanwhile still gets the
  // run's lines, as any long-running program's log does.
  std::unique_ptr<AppendingFile> file;
  std::atomic<bool> enabled{false};
};

LogState& logState() {
  static LogState* state = new LogState;  // Lives until the process ends.
  return *state;
}

}  // namespace

bool logOpen(const std::string& path, std::string* why) {
  LogState& state = logState();
  std::lock_guard<std::mutex> hold(state.lock);
  std::unique_ptr<AppendingFile> file = openToAppend(path, why);
  if (file == nullptr) return false;
  state.file = std::move(file);
  state.enabled.store(true);
  return true;
}

std::string formatLogLine(const UtcTime& time, const std::string& text) {
  const size_t shown = std::min(text.size(), kMaxLoggedMessage);
  std::string line = formatMessage("%02d:%02d:%02d %02d.%02d.%04d  #", time.hour,
                                   time.minute, time.second, time.day,
                                   time.month, time.year);
  line.append(text, 0, shown);
  line += "#\r\n";
  return line;
}

void logWrite(const std::string& text) {
  LogState& state = logState();
  if (!state.enabled.load()) return;
  // Held from the clock reading to the write, so that lines never mix and
  // their times never go backwards in the file.
  std::lock_guard<std::mutex> hold(state.lock);
  state.file->append(formatLogLine(utcNow(), text));
}

void reportMessage(const std::string& text) {
  const std::string shown = "\n" + text;
  consoleWrite(shown.data(), shown.size());
  logWrite(text);
}

namespace {

std::string& reasonPrefix() {
  static std::string* prefix = new std::string("sievedisc: ");
  return *prefix;
}

void writeReason(const std::string& prefix, const std::string& reason) {
  // On a terminal the console's own lines each begin with a line feed and
  // leave the cursor at their end; a reason there follows the same rule,
  // so that it never runs on from the line before it.  Elsewhere it is a
  // line of its own.
  const std::string line = outputAndErrorShareATerminal()
                               ? "\n" + prefix + reason
                               : prefix + reason + "\n";
  errorWrite(line.data(), line.size());
}

}  // namespace

void nameImageInReasons(const std::string& image) {
  // An empty name names nothing: "sievedisc: : ..." would tell no one more.
  if (image.empty()) return;
  reasonPrefix() = "sievedisc: " + oneLineText(image) + ": ";
}

void reportReason(const std::string& reason) {
  writeReason(reasonPrefix(), reason);
}

void reportReasonAbout(const std::string& subject, const std::string& reason) {
  writeReason("sievedisc: " + oneLineText(subject) + ": ", reason);
}

void ReportingSink::report(MessageKind kind, const std::string& text) {
  if (kind == MessageKind::kReason) {
    reportReason(text);
    return;
  }
  reportMessage(text);
}
