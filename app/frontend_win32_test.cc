// The exit prompt and the console events on a Windows console.  A console
// of its own comes with starting this test binary again as a child process
// without a console window; the child plays both the program and the user
// and reports through its exit code, while the test reads what it printed
// into a file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/console_events.h"
#include "app/exit_prompt.h"
#include "platform/console.h"
#include "tests/console_input_win32.h"

namespace {

constexpr char kChildRole[] = "SIEVEDISC_FRONTEND_TEST_CHILD";
constexpr char kPrompt[] = "\n Press any key to exit";
constexpr char kCtrlCText[] = "CTRL_C_EVENT detected";

// The child's exit code names the first step that went wrong.
enum ChildResult : DWORD {
  kChildOk = 0,
  kNoConsole = 10,
  kPromptNotShown,
  kEndedWithoutAKey,
  kEventNotShown,
  kEndedByTheEvent,
  kNotEndedByTheKey,
  kInputNotLeftAsItWas,
};

// --- the child's side ------------------------------------------------------

using testfix::keyEvent;

// The characters on the console's screen, row after row, each row's
// trailing blanks dropped and a line feed after it.
std::string screenText(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(screen, &info)) return "";
  std::string text;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::string line(static_cast<size_t>(info.dwSize.X), ' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterA(screen, &line[0], info.dwSize.X, {0, row},
                                &got);
    line.resize(got);
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

// Whether `wanted` shows on the screen within twenty seconds.
bool screenShows(HANDLE screen, const std::string& wanted) {
  for (int rounds = 0; rounds < 400; ++rounds) {
    if (screenText(screen).find(wanted) != std::string::npos) return true;
    Sleep(50);
  }
  return false;
}

DWORD WINAPI runExitPrompt(void*) {
  waitForKeyAndExit();
  return 0;
}

bool sameKey(const INPUT_RECORD& a, const INPUT_RECORD& b) {
  return a.EventType == KEY_EVENT && b.EventType == KEY_EVENT &&
         a.Event.KeyEvent.bKeyDown == b.Event.KeyEvent.bKeyDown &&
         a.Event.KeyEvent.wVirtualKeyCode == b.Event.KeyEvent.wVirtualKeyCode &&
         a.Event.KeyEvent.uChar.AsciiChar == b.Event.KeyEvent.uChar.AsciiChar;
}

HANDLE openConsole(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

// Input that is no key press is pending before the prompt starts: Shift and
// Ctrl going down, a letter going up.  With standard input and output both
// on the console, the prompt must show there, wait through that input and
// through a Ctrl+C, end on F1, and leave all of that input unread.
DWORD promptScenario() {
  const HANDLE input = openConsole("CONIN$");
  const HANDLE screen = openConsole("CONOUT$");
  const INPUT_RECORD typed[] = {
      keyEvent(true, VK_SHIFT, 0), keyEvent(true, VK_CONTROL, 0),
      keyEvent(false, 'X', 'x'), keyEvent(true, VK_F1, 0)};
  const DWORD stale = 3;
  DWORD written = 0;
  if (input == INVALID_HANDLE_VALUE || screen == INVALID_HANDLE_VALUE ||
      !WriteConsoleInputA(input, typed, stale, &written)) {
    return kNoConsole;
  }
  SetStdHandle(STD_INPUT_HANDLE, input);
  SetStdHandle(STD_OUTPUT_HANDLE, screen);
  installConsoleEventHandler(consoleEventHandler);
  const HANDLE prompt =
      CreateThread(nullptr, 0, runExitPrompt, nullptr, 0, nullptr);
  const std::string shown = std::string(kPrompt + 1) + "\n";
  if (!screenShows(screen, shown)) return kPromptNotShown;
  if (WaitForSingleObject(prompt, 500) != WAIT_TIMEOUT)
    return kEndedWithoutAKey;
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  if (!screenShows(screen, std::string(kPrompt + 1) + kCtrlCText + "\n")) {
    return kEventNotShown;
  }
  if (WaitForSingleObject(prompt, 0) != WAIT_TIMEOUT) return kEndedByTheEvent;
  WriteConsoleInputA(input, typed + stale, 1, &written);
  if (WaitForSingleObject(prompt, 20000) != WAIT_OBJECT_0) {
    return kNotEndedByTheKey;
  }
  INPUT_RECORD pending[8];
  DWORD count = 0;
  PeekConsoleInputA(input, pending, 8, &count);
  if (count != 4) return kInputNotLeftAsItWas;
  for (DWORD i = 0; i < count; ++i) {
    if (!sameKey(pending[i], typed[i])) return kInputNotLeftAsItWas;
  }
  return kChildOk;
}

DWORD runChildRole(const std::string& role) {
  if (role == "prompt") return promptScenario();
  // "redirected": a console, but neither standard stream on it; or
  // "detached": no console at all.
  waitForKeyAndExit();
  return kChildOk;
}

// Started as the child, the binary does its part before GoogleTest's main
// runs and ends there, so that its standard output holds only what the
// program printed.
const bool kRanAsChild = [] {
  char role[32];
  const DWORD length = GetEnvironmentVariableA(kChildRole, role, sizeof role);
  if (length == 0 || length >= sizeof role) return false;
  ExitProcess(runChildRole(role));
}();

// --- the test's side -------------------------------------------------------

struct ChildRun {
  DWORD exitCode;
  std::string output;
};

// Starts this binary again in `role` with `creationFlags`, standard input
// from NUL and standard output into a file; waits for it up to a minute.
ChildRun runChild(const char* role, DWORD creationFlags) {
  char self[MAX_PATH + 1];
  GetModuleFileNameA(nullptr, self, sizeof self);
  char temp[MAX_PATH + 1];
  GetTempPathA(sizeof temp, temp);
  const std::string outputPath = std::string(temp) + "frontend_child_" + role +
                                 "_" + std::to_string(GetCurrentProcessId());
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  // Read back through this handle; the file goes when the last holder of
  // it (the child's console host may outlive the child) lets go.
  const HANDLE output = CreateFileA(
      outputPath.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
      CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
      nullptr);
  const HANDLE nothing = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = output;
  startup.hStdError = nothing;
  PROCESS_INFORMATION child = {};
  std::string commandLine = std::string("\"") + self + "\"";
  SetEnvironmentVariableA(kChildRole, role);
  const BOOL started =
      CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE,
                     creationFlags, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableA(kChildRole, nullptr);
  CloseHandle(nothing);
  ChildRun run = {~DWORD{0}, ""};
  if (started) {
    if (WaitForSingleObject(child.hProcess, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(child.hProcess, 99);
      WaitForSingleObject(child.hProcess, INFINITE);
    }
    GetExitCodeProcess(child.hProcess, &run.exitCode);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
  }
  LARGE_INTEGER start;
  start.QuadPart = 0;
  SetFilePointerEx(output, start, nullptr, FILE_BEGIN);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    run.output.append(buffer, got);
  }
  CloseHandle(output);
  return run;
}

TEST(ExitPrompt, WaitsOnTheConsoleForAKeyPressItLeavesPending) {
  ASSERT_FALSE(kRanAsChild);
  const ChildRun run = runChild("prompt", CREATE_NO_WINDOW);
  EXPECT_EQ(run.exitCode, kChildOk);
  EXPECT_EQ(run.output, "");  // all of it went to the console
}

TEST(ExitPrompt, DoesNothingUnlessInputAndOutputAreTheConsole) {
  const struct {
    const char* role;
    DWORD creationFlags;
  } cases[] = {{"redirected", CREATE_NO_WINDOW},
               {"detached", DETACHED_PROCESS}};
  for (const auto& c : cases) {
    const ChildRun run = runChild(c.role, c.creationFlags);
    EXPECT_EQ(run.exitCode, kChildOk) << c.role;
    EXPECT_EQ(run.output, "") << c.role;
  }
}

}  // namespace
