// What the status line (status_line.h) needs of each system: the raw
// writes to standard output and error, a lock over them that a console
// event handler may wait for, and standard error's terminal.
#ifndef SIEVEDISC_PLATFORM_TERMINAL_IO_H_
#define SIEVEDISC_PLATFORM_TERMINAL_IO_H_

#include <cstddef>

// Writes all `length` bytes to standard error (`toError`) or output, in as
// few writes as the system allows, with nothing added.  Safe to call from
// a signal handler.
void writeStandard(bool toError, const char* text, size_t length);

// Takes and gives back the lock over the console's writes.  On POSIX the
// console's signals are blocked while it is held, so that a handler that
// waits for it never runs on the thread that holds it.  Safe to call from
// a signal handler; never nested on one thread.
void lockConsoleWrites();
void unlockConsoleWrites();

// Whether the process is in the foreground of standard error's terminal
// (Windows: always, for a console).
bool errorTerminalInForeground();

#endif  // SIEVEDISC_PLATFORM_TERMINAL_IO_H_
