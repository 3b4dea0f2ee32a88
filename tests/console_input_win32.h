// Console input events made up for the Windows key-press tests.
#ifndef SIEVEDISC_TESTS_CONSOLE_INPUT_WIN32_H_
#define SIEVEDISC_TESTS_CONSOLE_INPUT_WIN32_H_

#include <windows.h>

namespace testfix {

inline INPUT_RECORD keyEvent(bool down, WORD virtualKey, char character) {
  INPUT_RECORD event = {};
  event.EventType = KEY_EVENT;
  event.Event.KeyEvent.bKeyDown = down;
  event.Event.KeyEvent.wRepeatCount = 1;
  event.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  event.Event.KeyEvent.uChar.AsciiChar = character;
  return event;
}

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_CONSOLE_INPUT_WIN32_H_
