#include "app/console_events.h"

#include "platform/console.h"

namespace {

// The name printed for an event code ("unknown event" outside the table).
const char* consoleEventName(uint32_t eventCode) {
  switch (eventCode) {
    case kCtrlCEvent:
      return "CTRL_C_EVENT";
    case kCtrlBreakEvent:
      return "CTRL_BREAK_EVENT";
    case kCtrlCloseEvent:
      return "CTRL_CLOSE_EVENT";
    case kCtrlLogoffEvent:
      return "CTRL_LOGOFF_EVENT";
    case kCtrlShutdownEvent:
      return "CTRL_SHUTDOWN_EVENT";
    default:
      return "unknown event";
  }
}

}  // namespace

int consoleEventHandler(uint32_t eventCode) {
  // Plain loops rather than library calls: this runs inside a signal handler.
  static const char kSuffix[] = " detected";
  char text[64];
  size_t length = 0;
  for (const char* p = consoleEventName(eventCode); *p != '\0'; ++p) {
    text[length++] = *p;
  }
  for (const char* p = kSuffix; *p != '\0'; ++p) text[length++] = *p;
  consoleWrite(text, length);
  return 1;
}
