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

// Which calls fail and how; the fake file and the image model both follow
// these rules, so a fault means the same to both.
struct ImageFaults {
  int shortReadCall = -1;   // this read (0-based) transfers `shortBy` less
  // Likewise the shortReadNth-th read (0-based) that starts at byte
  // shortReadOffset; reads of no bytes are not counted.
  int64_t shortReadOffset = -1;
  int shortReadNth = 0;
  int shortWriteCall = -1;  // this write likewise
  uint64_t shortBy = 1;
  int writesAllowed = -1;  // writes from this one on are refused

  // What read or write call `call` transfers of the `possible` bytes the
  // image holds for it; `nth` counts the earlier reads at the same byte.
  uint64_t readLength(int call, uint64_t offset, int nth,
                      uint64_t possible) const {
    const bool atPosition =
        static_cast<int64_t>(offset) == shortReadOffset && nth == shortReadNth;
    return shortened(call == shortReadCall || atPosition, possible);
  }
  uint64_t writeLength(int call, uint64_t possible) const {
    if (refusesWrite(call)) return 0;
    return shortened(call == shortWriteCall, possible);
  }
  bool refusesWrite(int call) const {
    return writesAllowed >= 0 && call >= writesAllowed;
  }

 private:
  uint64_t shortened(bool isShort, uint64_t n) const {
    if (!isShort) return n;
    return shortBy < n ? n - shortBy : 0;
  }
};

// The starts of the reads of one byte or more, in the order they came, and
// how many came at each start before.
class ReadLog {
 public:
  // Logs a read and returns how many reads started at `offset` before it;
  // -1 for a read of no bytes.
  int add(uint64_t offset, uint64_t length) {
    if (length == 0) return -1;
    const int nth =
        static_cast<int>(std::count(offsets.begin(), offsets.end(), offset));
    offsets.push_back(offset);
    return nth;
  }
  std::vector<uint64_t> offsets;
};

class FakeImageFile : public ImageFile {
 public:
  explicit FakeImageFile(std::vector<uint8_t> bytes)
      : bytes(std::move(bytes)) {}

  uint64_t readAt(uint64_t offset, void* data, uint64_t length) override {
    std::lock_guard<std::mutex> hold(lock_);
    accesses.push_back({false, offset, length});
    const int nth = readLog.add(offset, length);
    const uint64_t n =
        faults.readLength(reads++, offset, nth, available(offset, length));
    if (n > 0) std::memcpy(data, bytes.data() + offset, n);
    return n;
  }

  uint64_t writeAt(uint64_t offset, const void* data,
                   uint64_t length) override {
    std::lock_guard<std::mutex> hold(lock_);
    accesses.push_back({true, offset, length});
    const int call = writes++;
    if (faults.refusesWrite(call)) return 0;
    // Like a file, a write may extend the image; tests check it does not.
    if (offset + length > bytes.size() && !mayGrow) {
      length = available(offset, length);
    } else if (length > 0 && offset + length > bytes.size()) {
      bytes.resize(offset + length);
    }
    length = faults.writeLength(call, length);
    if (length > 0) std::memcpy(bytes.data() + offset, data, length);
    return length;
  }

  uint64_t length() override {
    std::lock_guard<std::mutex> hold(lock_);
    return bytes.size();
  }

  std::vector<uint8_t> bytes;
  int reads = 0;
  int writes = 0;
  ImageFaults faults;
  bool mayGrow = false;
  ReadLog readLog;
  // Every read and write, in the order they came.
  struct Access {
    bool write;
    uint64_t offset;
    uint64_t length;
  };
  std::vector<Access> accesses;

 private:
  std::mutex lock_;
  uint64_t available(uint64_t offset, uint64_t length) const {
    if (offset >= bytes.size()) return 0;
    return std::min<uint64_t>(length, bytes.size() - offset);
  }
};

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_FAKE_IMAGE_FILE_H_
