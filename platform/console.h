// The console: standard output, control events, and the terminal the user
// sits at.
#ifndef SIEVEDISC_PLATFORM_CONSOLE_H_
#define SIEVEDISC_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

// Writes a text to standard output in one unbuffered write, so that a text
// printed from an event handler lands between two others, never inside one.
// Safe to call from a signal handler.
void consoleWrite(const char* text, size_t length);

// Writes a text to standard error likewise.
void errorWrite(const char* text, size_t length);

// Whether standard output and standard error are one terminal (on Windows:
// both the console), so that what goes to either lands on the same lines.
bool outputAndErrorShareATerminal();

// Lets writes to a reader that has gone (a pipe into `head`) fail as
// writes, instead of ending the process: the job and the log go on.  Call
// before anything is written.
void ignoreVanishedReaders();

// Console control event codes as the handler receives them.
enum ConsoleEvent : uint32_t {
  kCtrlCEvent = 0,
  kCtrlBreakEvent = 1,
  kCtrlCloseEvent = 2,
  kCtrlLogoffEvent = 5,
  kCtrlShutdownEvent = 6,
};

// Called for each console control event; it must be async-signal-safe.
// Its result claims the event, but a close, log-off or shut-down event ends
// the process once the handler returns all the same.
using ConsoleEventHandler = int (*)(uint32_t eventCode);

// Installs `handler` for the rest of the process.  On POSIX: interrupt
// (Ctrl+C) is the Ctrl+C event and quit (Ctrl+\) the break event, both
// claimed; hang-up is the close event and termination the shut-down event.
// A signal that was ignored when the process started (nohup, a background
// job) stays ignored: no event, no end.  Hang-up and termination at the
// exit prompt give the terminal its mode back before the process ends.
// On Windows the handler gets the console's control events as they are,
// each on a thread of its own.  False when it could not be installed.
bool installConsoleEventHandler(ConsoleEventHandler handler);

// The terminal the user types at (on Windows: the console's input).
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Null unless someone can answer there: on POSIX, standard input and
  // standard output must both be the controlling terminal and the process
  // in its foreground group; on Windows, both must be the console.  So
  // `</dev/null`, output into a file, a background job, a detached process
  // or cron all get null.
  static std::unique_ptr<Terminal> open();

  // Sounds a beep; `type` picks the sound where the platform has several.
  virtual void beep(unsigned type) = 0;
  // Waits, without spinning, for a key press, and leaves the terminal's
  // mode as it was.  On POSIX the key (all its bytes, for a key that sends
  // several) is read and dropped, so that it never lands in the shell's
  // next command line; a Windows console keeps it pending, as its own
  // programs do.  On Windows a key press is a key going down that gives a
  // character or is a function, cursor or editing key; modifier keys alone
  // do not count.
  virtual void waitForKeyPress() = 0;
};

#endif  // SIEVEDISC_PLATFORM_CONSOLE_H_
