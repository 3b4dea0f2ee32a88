#include "platform/console_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/console.h"
#include "platform/status_line.h"

namespace {

std::atomic<ConsoleEventHandler> installedHandler{nullptr};

// Runs on a thread the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD eventCode) {
  const ConsoleEventHandler handler = installedHandler.load();
  return handler != nullptr && handler(eventCode) != 0 ? TRUE : FALSE;
}

bool isSpecialKey(WORD virtualKey) {
  return (virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) ||  // PgUp..Down
         virtualKey == VK_INSERT || virtualKey == VK_DELETE ||
         (virtualKey >= VK_F1 && virtualKey <= VK_F24);
}

// While events that are no key press sit in the input, its handle stays
// signalled; this pause between looks keeps the wait from spinning then.
constexpr DWORD kPauseWhileOtherEventsPending = 50;

class Win32Terminal : public Terminal {
 public:
  explicit Win32Terminal(HANDLE input) : input_(input) {}
  ~Win32Terminal() override { CloseHandle(input_); }

  void beep(unsigned type) override {
    // user32 is loaded here, at the end of the run, and not linked: the
    // system hands log-off and shut-down events only to console processes
    // that have not loaded it.
    using MessageBeepFunction = BOOL(WINAPI*)(UINT);
    const HMODULE user32 = LoadLibraryA("user32.dll");
    if (user32 == nullptr) return;
    const auto messageBeep = reinterpret_cast<MessageBeepFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "MessageBeep")));
    if (messageBeep != nullptr) messageBeep(type);
  }

  void waitForKeyPress() override {
    // Peeked, never read: the key that ends the wait stays in the input.
    std::vector<INPUT_RECORD> events(64);
    for (;;) {
      DWORD count = 0;
      if (!PeekConsoleInputA(input_, events.data(),
                             static_cast<DWORD>(events.size()), &count)) {
        return;  // A console that cannot be looked at never gets a key.
      }
      if (count == events.size()) {
        events.resize(events.size() * 2);  // Look at every pending event.
        continue;
      }
      if (std::any_of(events.begin(), events.begin() + count, isKeyPress)) {
        return;
      }
      if (count == 0) {
        if (WaitForSingleObject(input_, INFINITE) == WAIT_FAILED) return;
      } else {
        Sleep(kPauseWhileOtherEventsPending);
      }
    }
  }

 private:
  HANDLE input_;
};

bool isConsole(DWORD standardHandle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standardHandle), &mode) != 0;
}

}  // namespace

bool isKeyPress(const INPUT_RECORD& event) {
  if (event.EventType != KEY_EVENT) return false;
  const KEY_EVENT_RECORD& key = event.Event.KeyEvent;
  return key.bKeyDown &&
         (key.uChar.AsciiChar != 0 || isSpecialKey(key.wVirtualKeyCode));
}

void consoleWrite(const char* text, size_t length) {
  writeBesideStatusLine(false, text, length);
}

void errorWrite(const char* text, size_t length) {
  writeBesideStatusLine(true, text, length);
}

bool outputAndErrorShareATerminal() {
  return isConsole(STD_OUTPUT_HANDLE) && isConsole(STD_ERROR_HANDLE);
}

// A write to a pipe whose reader has gone fails there and ends nothing.
void ignoreVanishedReaders() {}

bool installConsoleEventHandler(ConsoleEventHandler handler) {
  installedHandler.store(handler);
  return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

std::unique_ptr<Terminal> Terminal::open() {
  // A prompt written into a file, or waiting on a console whose keys the
  // program does not read, helps nobody.
  if (!isConsole(STD_INPUT_HANDLE) || !isConsole(STD_OUTPUT_HANDLE)) {
    return nullptr;
  }
  const HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return nullptr;
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) {  // Not a console after all.
    CloseHandle(input);
    return nullptr;
  }
  return std::make_unique<Win32Terminal>(input);
}
