#include <windows.h>

#include "platform/path.h"
#include "platform/system_error.h"

bool fullPathName(const std::string& name, std::string* fullPath,
                  std::string* why) {
  if (name.empty()) {
    if (why != nullptr) *why = "the name is empty";
    return false;
  }
  // Asked with no room, the service tells the size it needs, terminating
  // zero included; asked again with that room, it returns the length.
  DWORD needed = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
  while (needed != 0) {
    std::string buffer(needed, '\0');
    const DWORD length =
        GetFullPathNameA(name.c_str(), needed, &buffer[0], nullptr);
    if (length == 0) {
      if (why != nullptr) *why = lastSystemErrorText();
      return false;
    }
    if (length < needed) {
      buffer.resize(length);
      *fullPath = buffer;
      return true;
    }
    // Another thread changed the current directory to a longer one in
    // between: try again with the new size.
    needed = length;
  }
  if (why != nullptr) *why = lastSystemErrorText();
  return false;
}
