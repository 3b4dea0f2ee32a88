// Standard output (or error) sent to a file for the life of a test's
// capture, for the few tests of code whose whole job is to print (the
// console events, reportMessage, the status line).  Everything below them
// reports to a sink instead.
#ifndef SIEVEDISC_TESTS_STDOUT_CAPTURE_H_
#define SIEVEDISC_TESTS_STDOUT_CAPTURE_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "tests/file_contents.h"

namespace testfix {

// The program writes to file descriptor 1 (on Windows to the standard
// output handle, which the C runtime moves along with descriptor 1), so the
// capture swaps that descriptor rather than the C stream.
class StdoutCapture {
 public:
  // `fd`: 1 for standard output, 2 for standard error.
  explicit StdoutCapture(int fd = 1)
      : path_(tempPath()), fd_(fd), saved_(dup(fd)) {
    flush();
    const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd_);
    close(file);
  }
  ~StdoutCapture() {
    restore();
    std::remove(path_.c_str());
  }

  // What was printed since the capture began; ends the capture.
  std::string finish() {
    restore();
    return readWholeFile(path_);
  }

 private:
  static std::string tempPath() {
    return ::testing::TempDir() + "/stdout_" +
           std::to_string(std::random_device()()) + ".txt";
  }
  void flush() { std::fflush(fd_ == 2 ? stderr : stdout); }
  void restore() {
    if (saved_ < 0) return;
    flush();
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  std::string path_;
  int fd_;
  int saved_;
};

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_STDOUT_CAPTURE_H_
