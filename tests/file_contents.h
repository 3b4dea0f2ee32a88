// Reading a whole file back in a test.
#ifndef SIEVEDISC_TESTS_FILE_CONTENTS_H_
#define SIEVEDISC_TESTS_FILE_CONTENTS_H_

#include <fstream>
#include <sstream>
#include <string>

namespace testfix {

// The file's bytes, or "" when it cannot be read.
inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_FILE_CONTENTS_H_
