// The codec on arbitrary bytes: expansion into a room the input chooses,
// checked against the growing expansion and an independent member loop;
// compression into a room the input chooses, checked against zlib's own
// bytes for the same call sequence.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "gzcodec/gunzip_all.h"
#include "gzcodec/gzcodec.h"
#include "tests/zlib_fixtures.h"

namespace {

// The room is read from the first three bytes, up to 1 MiB.
constexpr size_t kRoomBytes = 3;

uint32_t roomOf(const uint8_t* data) {
  return (data[0] | data[1] << 8 | (data[2] & 0x0F) << 16);
}

// Exactly `size` bytes, so that the sanitizer sees any write past them.
struct ExactBuffer {
  explicit ExactBuffer(size_t size)
      : data(static_cast<uint8_t*>(std::malloc(size ? size : 1))) {}
  ~ExactBuffer() { std::free(data); }
  uint8_t* data;
};

class UnlimitedRoom : public GrowableRoom {
 public:
  explicit UnlimitedRoom(size_t initial) : bytes_(initial) {}
  uint8_t* data() override { return bytes_.data(); }
  uint64_t size() const override { return bytes_.size(); }
  bool grow(uint64_t minimum, uint64_t keep) override {
    FUZZ_CHECK(keep <= bytes_.size(), "kept more than the room held");
    bytes_.resize(minimum);
    return true;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

void checkExpansion(uint32_t room, const uint8_t* in, uint32_t length) {
  ExactBuffer out(room);
  uint32_t capacity = room;
  const int result = gunzipMembers(out.data, capacity, in, length);
  FUZZ_CHECK(result == 0 || result == -1, "result");
  FUZZ_CHECK(capacity <= room, "produced more than the room");
  FUZZ_CHECK(result == 0 || capacity == 0, "failure with output");

  const testfix::Expansion reference = testfix::expandMembers(in, length);
  UnlimitedRoom grown(room);
  uint32_t produced = 0;
  uint32_t membersEnd = 0;
  const int grownResult =
      gunzipAllMembers(grown, produced, in, length, &membersEnd);
  FUZZ_CHECK(grownResult == (reference.cleanPadded ? 0
                             : reference.dataAfter ? kGunzipDataAfter
                                                   : -1),
             "growing expansion disagrees on success");
  FUZZ_CHECK(membersEnd == reference.membersEnd,
             "growing expansion disagrees on where the members end");
  FUZZ_CHECK(produced == reference.payload.size() &&
                 std::equal(reference.payload.begin(), reference.payload.end(),
                            grown.bytes().begin()),
             "growing expansion disagrees on bytes");
  // The fixed room yields a prefix of the whole: the members that fit.
  FUZZ_CHECK(capacity <= produced &&
                 std::equal(out.data, out.data + capacity, grown.bytes().begin()),
             "fixed room is no prefix of the whole");
  if (produced <= room) {
    FUZZ_CHECK(capacity == produced && result == (reference.clean ? 0 : -1),
               "fixed room with room enough differs");
  }
}

void checkCompression(uint32_t roomSeed, const uint8_t* in, uint32_t length) {
  const testfix::Bytes expected =
      testfix::referenceMember(testfix::Bytes(in, in + length));
  const uint64_t bound = gzipRoomFor(length);
  FUZZ_CHECK(expected.size() <= bound, "room bound too small");
  const uint32_t room = roomSeed % static_cast<uint32_t>(bound + 1);
  ExactBuffer out(room);
  uint32_t capacity = room;
  const int result = gzipBuffer(out.data, capacity, in, length);
  if (expected.size() <= room) {
    FUZZ_CHECK(result == 0 && capacity == expected.size() &&
                   std::equal(expected.begin(), expected.end(), out.data),
               "member differs from zlib's");
  } else {
    FUZZ_CHECK(result == -1 && capacity == room, "member that cannot fit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kRoomBytes) return 0;
  const uint32_t room = roomOf(data);
  const uint8_t* in = data + kRoomBytes;
  const uint32_t length = static_cast<uint32_t>(size - kRoomBytes);
  checkExpansion(room, in, length);
  checkCompression(room * 2654435761u, in, std::min<uint32_t>(length, 1 << 16));
  return 0;
}
