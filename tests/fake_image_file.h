// An image held in memory, with faults on demand: a chosen read or write
// comes up short, or every write after the n-th is refused (a process
// stopped at that point).  Safe for concurrent callers: a parallel walk
// reads on several threads, in an order that varies from run to run, so a
// read fault that must mean the same with any number of threads names the
// read by its position (shortReadOffset), not by its call number.
#ifndef SIEVEDISC_TESTS_FAKE_IMAGE_FILE_H_
#define SIEVEDISC_TESTS_FAKE_IMAGE_FILE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/file.h"

namespace testfix {

class FakeImageFile : public ImageFile {
 public:
  explicit FakeImageFile(std::vector<uint8_t> bytes)
      : bytes(std::move(bytes)) {}

  uint64_t readAt(uint64_t offset, void* data, uint64_t length) override {
    std::lock_guard<std::mutex> hold(lock_);
    const int call = reads++;
    accesses.push_back({false, offset, length});
    uint64_t n = available(offset, length);
    if (call == shortReadCall || isShortReadAt(offset, length)) {
      n = std::min(n, shortBy < n ? n - shortBy : 0);
    }
    if (n > 0) std::memcpy(data, bytes.data() + offset, n);
    return n;
  }

  uint64_t writeAt(uint64_t offset, const void* data,
                   uint64_t length) override {
    std::lock_guard<std::mutex> hold(lock_);
    const int call = writes++;
    accesses.push_back({true, offset, length});
    if (writesAllowed >= 0 && call >= writesAllowed) return 0;
    // Like a file, a write may extend the image; tests check it does not.
    if (offset + length > bytes.size() && !mayGrow) {
      length = available(offset, length);
    } else if (length > 0 && offset + length > bytes.size()) {
      bytes.resize(offset + length);
    }
    if (call == shortWriteCall) length = shortBy < length ? length - shortBy : 0;
    if (length > 0) std::memcpy(bytes.data() + offset, data, length);
    return length;
  }

  std::vector<uint8_t> bytes;
  int reads = 0;
  int writes = 0;
  int shortReadCall = -1;   // this read (0-based) transfers `shortBy` less
  // Likewise the shortReadNth-th read (0-based) that starts at byte
  // shortReadOffset; reads of no bytes are not counted.
  int64_t shortReadOffset = -1;
  int shortReadNth = 0;
  // The start of every read of one byte or more, in the order they came.
  std::vector<uint64_t> readOffsets;
  // Every read and write, in the order they came.
  struct Access {
    bool write;
    uint64_t offset;
    uint64_t length;
  };
  std::vector<Access> accesses;
  int shortWriteCall = -1;  // this write likewise
  uint64_t shortBy = 1;
  int writesAllowed = -1;  // writes from this one on are refused
  bool mayGrow = false;

 private:
  bool isShortReadAt(uint64_t offset, uint64_t length) {
    if (length == 0) return false;
    const int nth = static_cast<int>(
        std::count(readOffsets.begin(), readOffsets.end(), offset));
    readOffsets.push_back(offset);
    return static_cast<int64_t>(offset) == shortReadOffset &&
           nth == shortReadNth;
  }

  std::mutex lock_;
  uint64_t available(uint64_t offset, uint64_t length) const {
    if (offset >= bytes.size()) return 0;
    return std::min<uint64_t>(length, bytes.size() - offset);
  }
};

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_FAKE_IMAGE_FILE_H_
