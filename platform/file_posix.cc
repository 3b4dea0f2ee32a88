#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <string>

#include "platform/file.h"
#include "platform/system_error.h"

namespace {

// Large transfers go in pieces the kernel accepts in one call.
constexpr uint64_t kMaxTransfer = 1u << 30;

class PosixImageFile : public ImageFile {
 public:
  explicit PosixImageFile(int fd) : fd_(fd) {}
  ~PosixImageFile() override { close(fd_); }

  uint64_t readAt(uint64_t offset, void* data, uint64_t length) override {
    uint64_t done = 0;
    while (done < length) {
      const size_t piece = std::min(length - done, kMaxTransfer);
      const ssize_t n = pread(fd_, static_cast<char*>(data) + done, piece,
                              static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;  // Retry.
      if (n <= 0) break;
      done += static_cast<uint64_t>(n);
    }
    return done;
  }

  std::string lastWriteFailure() override { return writeFailure_; }

  uint64_t length() override {
    // Block devices as well as files; reads and writes name their own
    // positions, so moving the file's does no harm.
    const off_t end = lseek(fd_, 0, SEEK_END);
    return end < 0 ? kUnknownLength : static_cast<uint64_t>(end);
  }

  uint64_t writeAt(uint64_t offset, const void* data,
                   uint64_t length) override {
    uint64_t done = 0;
    while (done < length) {
      const size_t piece = std::min(length - done, kMaxTransfer);
      const ssize_t n =
          pwrite(fd_, static_cast<const char*>(data) + done, piece,
                 static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;  // Retry.
      if (n < 0) writeFailure_ = lastSystemErrorText();
      if (n == 0) writeFailure_ = "nothing more could be written";
      if (n <= 0) break;
      done += static_cast<uint64_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  std::string writeFailure_;
};

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;  // Retry.
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

#if defined(O_PATH)
constexpr int kDirectoryStep = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryStep = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens `path` by going down its directories one openat at a time, each
// name short, for a path longer than the system takes whole.
int openStepByStep(const std::string& path, int flags, mode_t mode) {
  int directory = AT_FDCWD;
  size_t start = 0;
  if (path[0] == '/') {
    directory = open("/", kDirectoryStep);
    if (directory < 0) return -1;
    start = 1;
  }
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string name = path.substr(start, end - start);
    if (end == std::string::npos) {
      const int fd = openat(directory, name.c_str(), flags, mode);
      if (directory != AT_FDCWD) close(directory);
      return fd;
    }
    start = end + 1;
    if (name.empty()) continue;
    const int next = openat(directory, name.c_str(), kDirectoryStep);
    if (directory != AT_FDCWD) close(directory);
    if (next < 0) return -1;
    directory = next;
  }
}

int openAnyLength(const std::string& path, int flags, mode_t mode = 0) {
  const int fd = open(path.c_str(), flags, mode);
  if (fd >= 0 || errno != ENAMETOOLONG || path.empty()) return fd;
  return openStepByStep(path, flags, mode);
}

void tell(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

// Opens `path` with `flags` and takes `lock` on it without waiting.
std::unique_ptr<ImageFile> openLocked(const std::string& path, int flags,
                                      int lock, std::string* why) {
  const int fd = openAnyLength(path, flags | O_CLOEXEC);
  if (fd < 0) {
    tell(why, lastSystemErrorText());
    return nullptr;
  }
  if (flock(fd, lock | LOCK_NB) != 0) {
    tell(why, errno == EWOULDBLOCK ? "in use by another run"
                                   : lastSystemErrorText());
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixImageFile>(fd);
}

}  // namespace

std::unique_ptr<ImageFile> openImageFile(const std::string& path,
                                         std::string* why) {
  // Held until the image is closed: a second run on the same image at the
  // same time would mix both runs' results.
  return openLocked(path, O_RDWR, LOCK_EX, why);
}

std::unique_ptr<ImageFile> openImageFileToRead(const std::string& path,
                                               std::string* why) {
  // Shared with other readers, but not with a run: what is read must be
  // one state of the image, not a run's half-way one.
  return openLocked(path, O_RDONLY, LOCK_SH, why);
}

namespace {

// The words for a file that is refused for being a link.
std::string openFailure() {
  return errno == ELOOP ? "it is a symbolic link" : lastSystemErrorText();
}

}  // namespace

namespace {

class PosixAppendingFile : public AppendingFile {
 public:
  explicit PosixAppendingFile(int fd) : fd_(fd) {}
  ~PosixAppendingFile() override { close(fd_); }
  bool append(const std::string& bytes) override {
    // O_APPEND puts each write at the end in one step, whatever else has
    // been added there meanwhile.
    return writeAll(fd_, bytes.data(), bytes.size());
  }

 private:
  const int fd_;
};

}  // namespace

std::unique_ptr<AppendingFile> openToAppend(const std::string& path,
                                            std::string* why) {
  // Non-blocking, so that a FIFO there cannot hold the run up in open; and
  // only a regular file takes the bytes (a device or a FIFO counts as a
  // file that cannot be opened).
  const int fd = openAnyLength(path,
                               O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK |
                                   O_NOCTTY | O_NOFOLLOW | O_CLOEXEC,
                               0644);
  if (fd < 0) {
    tell(why, openFailure());
    return nullptr;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    tell(why, lastSystemErrorText());
  } else if (!S_ISREG(status.st_mode)) {
    tell(why, "it is not a regular file");
  } else {
    return std::make_unique<PosixAppendingFile>(fd);
  }
  close(fd);
  return nullptr;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

// A new file beside `path`, made exclusively (never one that is there, a
// link among them), with the mode the umask leaves of 0666 as any file
// the user makes; -1, saying why, when none can be made.
int makeFileBeside(const std::string& path, std::string* name,
                   std::string* why) {
  static std::atomic<unsigned> made{0};
  std::random_device random;
  for (int tries = 0; tries < 100; ++tries) {
    *name = path + "." + std::to_string(getpid()) + "." +
            std::to_string(made++) + "." + std::to_string(random() % 100000);
    const int fd = openAnyLength(
        *name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) tell(why, lastSystemErrorText());
      return fd;
    }
  }
  tell(why, "no new file could be made beside it");
  return -1;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& bytes,
                 std::string* why) {
  std::string name;
  const int fd = makeFileBeside(path, &name, why);
  if (fd < 0) return false;
  bool done = writeAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  if (!done) tell(why, lastSystemErrorText());
  if (close(fd) != 0 && done) {
    tell(why, lastSystemErrorText());
    done = false;
  }
  if (done && rename(name.c_str(), path.c_str()) != 0) {
    tell(why, lastSystemErrorText());
    done = false;
  }
  if (!done) unlink(name.c_str());
  return done;
}
