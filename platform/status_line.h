// A status line: one line on standard error that tells how far the work
// has got.  On a terminal it is redrawn in place below the console's last
// line, and every console write takes it down first, so the console's
// lines come out as they would without it; anywhere else each status is a
// line of its own.
#ifndef SIEVEDISC_PLATFORM_STATUS_LINE_H_
#define SIEVEDISC_PLATFORM_STATUS_LINE_H_

#include <cstddef>
#include <string>

// Whether standard error is a terminal that can show a status line now:
// one that moves its cursor (not TERM=dumb) and whose foreground the
// process is in (Windows: a console that takes cursor controls).
bool errorIsStatusTerminal();

// The width of standard error's terminal in columns; 0 when unknown.
int errorTerminalColumns();

// Starts the status line, once, before any is shown: drawn in place when
// `onTerminal`, else written as lines.
void startStatusLine(bool onTerminal);

// Shows `text` (one line, no line feed): on a terminal in place of the
// status shown, cut to the terminal's width, and only while the process is
// in the terminal's foreground; elsewhere as a line of its own.  From one
// thread at a time.
void showStatusLine(const std::string& text);

// Takes the status line away for good; what follows is written as without
// one.
void endStatusLine();

// For the console's own writes (console.h): writes `length` bytes of
// `text` to standard output (`toError` false) or standard error, after
// taking the status line down where it shares their terminal.  Safe to
// call from a signal handler.
void writeBesideStatusLine(bool toError, const char* text, size_t length);

#endif  // SIEVEDISC_PLATFORM_STATUS_LINE_H_
