/*
 * Fetches the system's message for the thread's last error and trims its ending.
 */
#include <windows.h>

#include "platform/system_error.h"

std::string lastSystemErrorText() {
  // Read first, since later calls can replace it.
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result =
      length == 0 ? "system error " + std::to_string(code)
                  : std::string(text, length);
  // FORMAT_MESSAGE_ALLOCATE_BUFFER had the system allocate the text, so LocalFree releases it once
  // result holds a copy.
  if (text != nullptr) LocalFree(text);
  // The system's texts end with a full stop and a line break.
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' ||
          result.back() == '.' || result.back() == ' ')) {
    result.pop_back();
  }
  return result;
}
