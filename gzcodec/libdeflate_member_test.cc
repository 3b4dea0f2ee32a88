#include "gzcodec/libdeflate_member.h"

#include <gtest/gtest.h>

#include <libdeflate.h>

#include <cstdlib>
#include <vector>

#include "gzcodec/gzcodec.h"
#include "tests/libdeflate_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes someData() {
  Bytes data(200000);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>((i * 7) % 251 ^ (i >> 9));
  }
  return data;
}

// The member is the one libdeflate makes at that level, for the first
// input and for a second one through the same compressor, and the tool's
// own reader expands it to the input.
TEST(LibdeflateMember, ExpandsToItsInputAtEveryLevel) {
  const Bytes data = someData();
  for (int level = kMinLibdeflateLevel; level <= kMaxLibdeflateLevel;
       ++level) {
    SCOPED_TRACE(level);
    LibdeflateCompressor compressor(level);
    Bytes member(libdeflateRoomFor(data.size()));
    uint64_t length = member.size();
    ASSERT_EQ(compressor.compress(member.data(), length, data.data(),
                                  data.size()),
              0);
    ASSERT_LT(length, data.size());
    EXPECT_TRUE(Bytes(member.begin(), member.begin() + length) ==
                testfix::referenceLibdeflateMember(data, level));
    const Bytes other(data.begin() + 1000, data.end());
    Bytes again(member.size());
    uint64_t againLength = again.size();
    ASSERT_EQ(compressor.compress(again.data(), againLength, other.data(),
                                  other.size()),
              0);
    EXPECT_TRUE(Bytes(again.begin(), again.begin() + againLength) ==
                testfix::referenceLibdeflateMember(other, level));
    Bytes expanded(data.size());
    uint32_t capacity = static_cast<uint32_t>(expanded.size());
    ASSERT_EQ(gunzipMembers(expanded.data(), capacity, member.data(),
                            static_cast<uint32_t>(length)),
              0);
    EXPECT_EQ(capacity, data.size());
    EXPECT_TRUE(expanded == data);
  }
}

// A member that does not fit its room is no member: -1, the length as it
// was, and not a byte past the room.
TEST(LibdeflateMember, RoomTooSmallWritesNothingPastIt) {
  const Bytes data = someData();
  LibdeflateCompressor compressor(6);
  Bytes member(libdeflateRoomFor(data.size()));
  uint64_t whole = member.size();
  ASSERT_EQ(compressor.compress(member.data(), whole, data.data(), data.size()),
            0);
  Bytes small(whole + 16, 0xA5);
  uint64_t room = whole - 1;
  EXPECT_EQ(compressor.compress(small.data(), room, data.data(), data.size()),
            -1);
  EXPECT_EQ(room, whole - 1);
  for (uint64_t i = whole - 1; i < small.size(); ++i) {
    ASSERT_EQ(small[i], 0xA5) << "byte " << i;
  }
}

void* refuse(size_t) { return nullptr; }

// A compressor whose memory cannot be had says so as the zlib member does,
// and is asked for again with the next member.
TEST(LibdeflateMember, NoMemoryForTheCompressorIsSaidSo) {
  const Bytes data = someData();
  LibdeflateCompressor compressor(12);
  Bytes member(libdeflateRoomFor(data.size()));
  uint64_t length = member.size();
  libdeflate_set_memory_allocator(refuse, std::free);
  const int refused =
      compressor.compress(member.data(), length, data.data(), data.size());
  libdeflate_set_memory_allocator(std::malloc, std::free);
  EXPECT_EQ(refused, kGzipNoMemory);
  EXPECT_EQ(length, member.size());
  EXPECT_EQ(compressor.compress(member.data(), length, data.data(),
                                data.size()),
            0);
}

}  // namespace
