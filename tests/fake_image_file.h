// An image held in memory, with faults on demand: a chosen read or write
// call comes up short, or every write after the n-th is refused (a process
// stopped at that point).
#ifndef SIEVEDISC_TESTS_FAKE_IMAGE_FILE_H_
#define SIEVEDISC_TESTS_FAKE_IMAGE_FILE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/file.h"

namespace testfix {

// Which calls fail and how; the fake file and the image model both follow
// these rules, so a fault means the same to both.
struct ImageFaults {
  int shortReadCall = -1;   // this read (0-based) transfers `shortBy` less
  int shortWriteCall = -1;  // this write likewise
  uint64_t shortBy = 1;
  int writesAllowed = -1;  // writes from this one on are refused

  // What read or write call `call` transfers of the `possible` bytes the
  // image holds for it.
  uint64_t readLength(int call, uint64_t possible) const {
    return shortened(call == shortReadCall, possible);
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

class FakeImageFile : public ImageFile {
 public:
  explicit FakeImageFile(std::vector<uint8_t> bytes)
      : bytes(std::move(bytes)) {}

  uint64_t readAt(uint64_t offset, void* data, uint64_t length) override {
    const uint64_t n = faults.readLength(reads++, available(offset, length));
    if (n > 0) std::memcpy(data, bytes.data() + offset, n);
    return n;
  }

  uint64_t writeAt(uint64_t offset, const void* data,
                   uint64_t length) override {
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

  std::vector<uint8_t> bytes;
  int reads = 0;
  int writes = 0;
  ImageFaults faults;
  bool mayGrow = false;

 private:
  uint64_t available(uint64_t offset, uint64_t length) const {
    if (offset >= bytes.size()) return 0;
    return std::min<uint64_t>(length, bytes.size() - offset);
  }
};

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_FAKE_IMAGE_FILE_H_
