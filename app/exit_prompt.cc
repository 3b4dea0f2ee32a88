/*
 * Acts only if a Terminal could be opened, and holds it until the key press has been seen.
 */
#include "app/exit_prompt.h"

#include <cstring>
#include <initializer_list>

#include "platform/console.h"

void waitForKeyAndExit() {
  std::unique_ptr<Terminal> terminal = Terminal::open();
  if (terminal == nullptr) return;
  for (unsigned beepType : {0u, 1u, 3u}) terminal->beep(beepType);
  static const char kPrompt[] = "\n Press any key to exit";
  // strlen leaves out the terminating NUL.
  consoleWrite(kPrompt, std::strlen(kPrompt));
  terminal->waitForKeyPress();
}
