#include "platform/status_line.h"

#include <atomic>
#include <cstring>

#include "platform/console.h"
#include "platform/terminal_io.h"

namespace {

// VT100 cursor controls, which every terminal in use takes (a Windows
// console once asked to).  Below the console's line: index then reverse
// index, so that a screen at its bottom scrolls now, not after the
// cursor's place is kept; keep it; down to the new line.  Taken down, the
// cursor goes back to the end of the console's text, where its next line
// begins as it would without a status line.
constexpr char kDrawBelow[] = "\033D\033M\0337\033D\r";
constexpr char kEraseBelow[] = "\r\033[K\0338";
constexpr char kRedraw[] = "\r";
constexpr char kEraseInPlace[] = "\r\033[K";
constexpr char kClearToEnd[] = "\033[K";

enum Mode {
  kOff,           // none: writes go out as they always have
  kLines,         // each status a line of its own
  kBelowConsole,  // on the terminal the console writes to, below its text
  kInPlace,       // on a terminal of standard error's own
};
std::atomic<int> mode{kOff};
bool shown = false;  // under the console writes' lock

class WritesHeld {
 public:
  WritesHeld() { lockConsoleWrites(); }
  ~WritesHeld() { unlockConsoleWrites(); }
  WritesHeld(const WritesHeld&) = delete;
  WritesHeld& operator=(const WritesHeld&) = delete;
};

void takeDown(int where) {
  if (!shown) return;
  const char* erase = where == kBelowConsole ? kEraseBelow : kEraseInPlace;
  writeStandard(true, erase, std::strlen(erase));
  shown = false;
}

}  // namespace

void startStatusLine(bool onTerminal) {
  mode.store(!onTerminal                     ? kLines
             : outputAndErrorShareATerminal() ? kBelowConsole
                                              : kInPlace);
}

void showStatusLine(const std::string& text) {
  const int where = mode.load();
  if (where == kOff) return;
  if (where == kLines) {
    const std::string line = text + "\n";
    WritesHeld held;
    writeStandard(true, line.data(), line.size());
    return;
  }
  // A background job keeps off the terminal, or it would be stopped.
  if (!errorTerminalInForeground()) return;
  std::string shownText = text;
  // A line that wraps could not be taken down whole.
  const int columns = errorTerminalColumns();
  if (columns > 1 && shownText.size() >= static_cast<size_t>(columns)) {
    shownText.resize(static_cast<size_t>(columns) - 1);
  }
  WritesHeld held;
  std::string drawn = !shown && where == kBelowConsole ? kDrawBelow : kRedraw;
  drawn += shownText;
  drawn += kClearToEnd;
  writeStandard(true, drawn.data(), drawn.size());
  shown = true;
}

void endStatusLine() {
  const int where = mode.load();
  if (where == kOff) return;
  WritesHeld held;
  takeDown(where);
  mode.store(kOff);
}

void writeBesideStatusLine(bool toError, const char* text, size_t length) {
  const int where = mode.load();
  if (where == kOff) {
    writeStandard(toError, text, length);
    return;
  }
  WritesHeld held;
  if (toError || where == kBelowConsole) takeDown(where);
  writeStandard(toError, text, length);
}
