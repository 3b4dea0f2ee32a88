/*
 * Works out a full path as text: the name is joined to the current directory unless it is
 * absolute, cut at its slashes and put together again from the parts that count. The system is
 * asked for the current directory and nothing else, so the folding itself depends only on its two
 * arguments.
 */
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/path.h"
#include "platform/path_posix.h"
#include "platform/system_error.h"

namespace {

// Empty parts are kept for the caller to drop: "/a//b" gives "", "a", "", "b".
std::vector<std::string> splitParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool currentDirectory(std::string* directory) {
  // getcwd sizes nothing for us, and paths may be longer than PATH_MAX.
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(&buffer[0], buffer.size()) != nullptr) {
      buffer.resize(buffer.find('\0'));
      *directory = buffer;
      return true;
    }
    // Only a buffer too small is worth another try; a removed directory, say, would fail at every
    // size.
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string foldPath(const std::string& currentDirectory,
                     const std::string& name) {
  const std::string joined =
      !name.empty() && name[0] == '/' ? name : currentDirectory + "/" + name;
  std::vector<std::string> kept;
  for (const std::string& part : splitParts(joined)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to take off, so "/" with "../../a.iso" gives "/a.iso".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string full;
  for (const std::string& part : kept) full += "/" + part;
  return full.empty() ? "/" : full;
}

bool fullPathName(const std::string& name, std::string* fullPath,
                  std::string* why) {
  if (name.empty()) {
    if (why != nullptr) *why = "the name is empty";
    return false;
  }
  std::string directory;
  // For an absolute name `directory` stays empty, and foldPath does not use it.
  if (name[0] != '/' && !currentDirectory(&directory)) {
    if (why != nullptr) {
      *why = "the current directory cannot be found: " + lastSystemErrorText();
    }
    return false;
  }
  *fullPath = foldPath(directory, name);
  return true;
}
