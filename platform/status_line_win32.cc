#include <windows.h>

#include <algorithm>

#include "platform/status_line.h"
#include "platform/terminal_io.h"

namespace {

// Console event handlers run on threads of their own, never inside
// another thread's write: a plain lock serves.
SRWLOCK consoleWrites = SRWLOCK_INIT;

}  // namespace

// Straight to the handle: no C runtime buffer, and no CR put before each
// line feed, so the bytes are those the Linux build writes.
void writeStandard(bool toError, const char* text, size_t length) {
  const HANDLE output =
      GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(output, text, piece, &written, nullptr) || written == 0) {
      return;
    }
    text += written;
    length -= written;
  }
}

void lockConsoleWrites() { AcquireSRWLockExclusive(&consoleWrites); }
void unlockConsoleWrites() { ReleaseSRWLockExclusive(&consoleWrites); }

bool errorTerminalInForeground() { return true; }

bool errorIsStatusTerminal() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD consoleMode = 0;
  if (error == nullptr || error == INVALID_HANDLE_VALUE ||
      !GetConsoleMode(error, &consoleMode)) {
    return false;
  }
  // A console that cannot take the cursor controls shows no status line.
  constexpr DWORD kVirtualTerminalProcessing = 0x0004;
  return (consoleMode & kVirtualTerminalProcessing) != 0 ||
         SetConsoleMode(error, consoleMode | kVirtualTerminalProcessing) != 0;
}

int errorTerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}
