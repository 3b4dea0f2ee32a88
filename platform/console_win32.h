// What the Windows console's exit-prompt wait counts as a key press,
// exposed so that tests can go through every kind of input event.
#ifndef SIEVEDISC_PLATFORM_CONSOLE_WIN32_H_
#define SIEVEDISC_PLATFORM_CONSOLE_WIN32_H_

#include <windows.h>

// A key-down event that yields a character, or one of a function, cursor or
// editing key (the keys with an extended key code).  Key releases, modifier
// keys alone (Shift, Ctrl, Alt, Caps Lock and the like), mouse, focus,
// menu and buffer-size events are not.
bool isKeyPress(const INPUT_RECORD& event);

#endif  // SIEVEDISC_PLATFORM_CONSOLE_WIN32_H_
