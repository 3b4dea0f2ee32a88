/*
 * Appends bytes in a single call by opening the file, writing once and closing it on return.
 */
#include "platform/file.h"

#include "platform/system_error.h"

bool appendToFile(const std::string& path, const std::string& bytes,
                  std::string* why) {
  const std::unique_ptr<AppendingFile> file = openToAppend(path, why);
  if (file == nullptr) return false;
  if (file->append(bytes)) return true;
  // Fetched before the return closes the file, which could overwrite the system's error.
  if (why != nullptr) *why = lastSystemErrorText();
  return false;
}
