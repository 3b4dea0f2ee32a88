// What the program says when a console control event arrives.
#ifndef SIEVEDISC_APP_CONSOLE_EVENTS_H_
#define SIEVEDISC_APP_CONSOLE_EVENTS_H_

#include <cstddef>
#include <cstdint>

// Prints the event's name followed by " detected", with no line break, and
// claims the event (returns 1) whatever its code.  Async-signal-safe: it
// composes the text on its own stack and prints it in one write.
int consoleEventHandler(uint32_t eventCode);

#endif  // SIEVEDISC_APP_CONSOLE_EVENTS_H_
