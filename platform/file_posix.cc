#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file.h"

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

  uint64_t writeAt(uint64_t offset, const void* data,
                   uint64_t length) override {
    uint64_t done = 0;
    while (done < length) {
      const size_t piece = std::min(length - done, kMaxTransfer);
      const ssize_t n =
          pwrite(fd_, static_cast<const char*>(data) + done, piece,
                 static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;  // Retry.
      if (n <= 0) break;
      done += static_cast<uint64_t>(n);
    }
    return done;
  }

 private:
  int fd_;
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

}  // namespace

std::unique_ptr<ImageFile> openImageFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixImageFile>(fd);
}

void appendToFile(const std::string& path, const std::string& bytes) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  writeAll(fd, bytes.data(), bytes.size());
  close(fd);
}
