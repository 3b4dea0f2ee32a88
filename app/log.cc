#include "app/log.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/console.h"
#include "platform/file.h"
#include "util/text.h"

namespace {

struct LogState {
  std::mutex lock;
  std::string path;
  std::atomic<bool> enabled{false};
};

LogState& logState() {
  static LogState* state = new LogState;  // Lives until the process ends.
  return *state;
}

}  // namespace

void logOpen(const std::string& path) {
  LogState& state = logState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.path = path;
  state.enabled.store(true);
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
  appendToFile(state.path, formatLogLine(utcNow(), text));
}

void reportMessage(const std::string& text) {
  const std::string shown = "\n" + text;
  consoleWrite(shown.data(), shown.size());
  logWrite(text);
}

void reportReason(const std::string& reason) {
  // On a terminal the console's own lines each begin with a line feed and
  // leave the cursor at their end; a reason there follows the same rule,
  // so that it never runs on from the line before it.  Elsewhere it is a
  // line of its own.
  const std::string line = outputAndErrorShareATerminal()
                               ? "\nsievedisc: " + reason
                               : "sievedisc: " + reason + "\n";
  errorWrite(line.data(), line.size());
}

void ReportingSink::report(MessageKind kind, const std::string& text) {
  if (kind == MessageKind::kReason) {
    reportReason(text);
    return;
  }
  reportMessage(text);
}
