/*
 * Exercises both directions of the codec on streams built by the shared fixtures. The expansion
 * tests check status, produced length and payload together; the compression tests mostly compare
 * with referenceMember byte for byte, so a changed member shows up even when its payload still
 * round-trips. `capacity` is room on entry and length on return, so it has to be set again before
 * a second call. Tests of limits allocate more than the room they announce and fill it with 0xEE,
 * which makes a write past the room visible.
 */
#include "gzcodec/gzcodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/failing_zlib_allocator.h"
#include "tests/zlib_fixtures.h"
#include "util/coding.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testfix::concat;
using testfix::gzipMember;
using testfix::patterned;
using testfix::referenceMember;
using testfix::zlibStream;

// `payload` states two expectations: the bytes at the front of the output and, by its size, the
// value `capacity` must come back with. It is empty wherever `result` is -1.
struct GunzipCase {
  const char* name;
  Bytes input;
  uint32_t room;
  int result;
  Bytes payload;
};

// `drop` must not exceed the size, or the subtraction wraps. Dropping 5 leaves 3 bytes of a gzip
// member's 8-byte trailer: the payload is all there, yet the member never reaches its end and must
// not count.
Bytes truncated(Bytes b, size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// `fromEnd` runs from 1 to the size. A gzip member ends in four bytes of CRC-32 and four of
// length, so 8 hits the first CRC byte and 1 the last length byte.
Bytes corrupted(Bytes b, size_t fromEnd) {
  b[b.size() - fromEnd] ^= 0x5A;
  return b;
}

TEST(GunzipMembers, FollowsTheMemberRules) {
  const Bytes a = patterned(3000, 1);
  const Bytes b = patterned(5000, 2);
  const Bytes none;
  const Bytes junk = {'j', 'u', 'n', 'k', 1, 2, 3, 4, 5};
  const Bytes zeros(64, 0);
  // The tight rooms follow from the payload sizes: with 7999, the first member's 3000 bytes leave
  // 4999, one too few for the second, so 3000 are reported; 8000 holds both with nothing to spare.
  const std::vector<GunzipCase> cases = {
      {"one member", gzipMember(a), 10000, 0, a},
      {"two members", concat({gzipMember(a), gzipMember(b)}), 10000, 0,
       concat({a, b})},
      {"gzip then zlib", concat({gzipMember(a), zlibStream(b)}), 10000, 0,
       concat({a, b})},
      {"trailing junk", concat({gzipMember(a), junk}), 10000, 0, a},
      {"trailing zeros", concat({gzipMember(a), zeros}), 10000, 0, a},
      {"second truncated",
       concat({gzipMember(a), truncated(gzipMember(b), 5)}), 10000, 0, a},
      {"second with wrong crc",
       concat({gzipMember(a), corrupted(gzipMember(b), 8)}), 10000, 0, a},
      {"second with wrong isize",
       concat({gzipMember(a), corrupted(gzipMember(b), 1)}), 10000, 0, a},
      {"second too large for what is left",
       concat({gzipMember(a), gzipMember(b)}), 7999, 0, a},
      {"exact room for both", concat({gzipMember(a), gzipMember(b)}), 8000,
       0, concat({a, b})},
      {"first larger than the room", gzipMember(a), 2999, -1, none},
      {"empty input", none, 10000, -1, none},
      {"one empty member", gzipMember(none), 10000, 0, none},
      {"empty members only",
       concat({gzipMember(none), gzipMember(none)}), 10000, 0, none},
      {"empty member then junk", concat({gzipMember(none), junk}), 10000, -1,
       none},
      // Unlike the rewrite's growing loop, zeros are no clean end here.
      {"empty member then zeros", concat({gzipMember(none), zeros}), 10000, -1,
       none},
      {"raw deflate is no member", testfix::rawDeflate(a), 10000, -1, none},
      {"first member damaged", corrupted(gzipMember(a), 8), 10000, -1, none},
      {"zero room", gzipMember(a), 0, -1, none},
  };
  for (const GunzipCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.room + 16, 0xEE);
    uint32_t capacity = c.room;
    const int result = gunzipMembers(out.data(), capacity, c.input.data(),
                                     static_cast<uint32_t>(c.input.size()));
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(capacity, c.payload.size());
    EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), out.begin()));
    // The check starts at the room, not at `capacity`, because a rejected member may have left
    // bytes between the two: one with a wrong CRC is written out before its trailer is read, then
    // not counted.
    for (size_t i = c.room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
  }
}

// inflate answers such a stream with Z_NEED_DICT, which inflateMember treats like damage: the loop
// ends and the members before it stay.
TEST(GunzipMembers, PresetDictionaryStreamStops) {
  const Bytes a = patterned(2000, 3);
  const Bytes withDict = testfix::zlibStreamWithDictionary(a, "dictionary");
  Bytes out(4000);
  uint32_t capacity = 4000;
  EXPECT_EQ(gunzipMembers(out.data(), capacity, withDict.data(),
                          static_cast<uint32_t>(withDict.size())),
            -1);
  EXPECT_EQ(capacity, 0u);
  const Bytes both = concat({gzipMember(a), withDict});
  // The failed call set `capacity` to 0, so the room must be stated again or the first member
  // would not fit.
  capacity = 4000;
  EXPECT_EQ(gunzipMembers(out.data(), capacity, both.data(),
                          static_cast<uint32_t>(both.size())),
            0);
  EXPECT_EQ(capacity, a.size());
}

TEST(GzipBuffer, MatchesZlibAndRoundTrips) {
  const std::vector<Bytes> inputs = {Bytes(), patterned(1024, 4),
                                     patterned(300 * 1024, 5),
                                     testfix::noise(50000, 6)};
  for (const Bytes& in : inputs) {
    SCOPED_TRACE(in.size());
    Bytes out(in.size() + 4096);
    uint32_t capacity = static_cast<uint32_t>(out.size());
    ASSERT_EQ(gzipBuffer(out.data(), capacity, in.data(),
                         static_cast<uint32_t>(in.size())),
              0);
    out.resize(capacity);
    EXPECT_EQ(out, referenceMember(in));
    EXPECT_EQ(out[0], 0x1f);
    EXPECT_EQ(out[1], 0x8b);
    EXPECT_EQ(loadLittle32(&out[capacity - 4]), in.size());
    EXPECT_EQ(loadLittle32(&out[capacity - 8]),
              crc32(0, in.data(), static_cast<uInt>(in.size())));

    // The spare byte gives the empty input a non-null output pointer, which inflate demands even
    // when it has nothing to write.
    Bytes back(in.size() + 1);
    uint32_t room = static_cast<uint32_t>(back.size());
    ASSERT_EQ(gunzipMembers(back.data(), room, out.data(), capacity), 0);
    back.resize(room);
    EXPECT_EQ(back, in);
  }
}

TEST(GzipBuffer, ZlibShortOfMemoryIsToldApartOnlyWhereAsked) {
  const Bytes in = patterned(100000, 7);
  const uint32_t inLength = static_cast<uint32_t>(in.size());
  // This room rules out a member that does not fit, so a failure in a refused run comes from the
  // allocator.
  const uint32_t room = static_cast<uint32_t>(gzipRoomFor(in.size()));
  struct Entry {
    const char* name;
    int (*compress)(uint8_t*, uint32_t&, const uint8_t*, uint32_t);
    int onShortage;
  };
  const Entry entries[] = {
      {"or no memory",
       [](uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t n) {
         // Default arguments are not part of a function pointer's type, so the lambda is needed to
         // hide the `meter` parameter.
         return gzipBufferOrNoMemory(out, capacity, in, n);
       },
       kGzipNoMemory},
      {"plain", gzipBuffer, -1}};
  testfix::FailingZlibAllocator zlibMemory;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    struct Result {
      int result;
      Bytes out;
    };
    const int allocations = zlibMemory.refuseEachIn(
        [&] {
          Bytes out(room);
          uint32_t capacity = room;
          const int result =
              e.compress(out.data(), capacity, in.data(), inLength);
          out.resize(capacity);
          return Result{result, out};
        },
        [&](const Result& r, bool refused) {
          if (refused) {
            EXPECT_EQ(r.result, e.onShortage);
            EXPECT_EQ(r.out.size(), room);  // capacity unchanged
          } else {
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.out, referenceMember(in));
          }
        });
    // Guards against passing without a single allocation having gone through the failing
    // allocator.
    EXPECT_GT(allocations, 0);
  }
}

// The sync flush closes the block and adds an empty stored one, so the bytes differ though the
// payload is the same. Merging the deflate calls would change the output.
TEST(GzipBuffer, SyncFlushMakesAnotherMemberThanOneFinish) {
  const Bytes in = patterned(4096, 7);
  Bytes out(8192);
  uint32_t capacity = 8192;
  ASSERT_EQ(gzipBuffer(out.data(), capacity, in.data(), 4096), 0);
  out.resize(capacity);
  EXPECT_NE(out, gzipMember(in));  // gzipMember uses a single Z_FINISH.
}

TEST(GzipBuffer, NeverWritesPastTheRoom) {
  const Bytes in = testfix::noise(20000, 8);
  const Bytes whole = referenceMember(in);
  const uint32_t fits = static_cast<uint32_t>(whole.size());
  // fits - 9 ends one byte before the trailer and fits - 1 lacks only its last byte, so the
  // finishing loop must notice a byte landing in its spill. Room 0 fails earlier, at the sync
  // flush.
  const uint32_t rooms[] = {0, 1, 10, fits / 2, fits - 9, fits - 1};
  for (uint32_t room : rooms) {
    SCOPED_TRACE(room);
    Bytes out(room + 64, 0xEE);
    uint32_t capacity = room;
    EXPECT_EQ(gzipBuffer(out.data(), capacity, in.data(), 20000), -1);
    EXPECT_EQ(capacity, room);
    for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
  }
  // An exact fit must succeed, which requires that no byte reaches the spill.
  Bytes out(fits + 64, 0xEE);
  uint32_t capacity = fits;
  EXPECT_EQ(gzipBuffer(out.data(), capacity, in.data(), 20000), 0);
  EXPECT_EQ(capacity, fits);
  for (size_t i = fits; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
}

}  // namespace

namespace {

// Noise is the hard case, as deflate cannot shrink it. For 1024 bytes the room is 1024 + 7 + 18 +
// 32 = 1081; for 1 << 20 the shifts add 256 and 64, giving 1048953.
TEST(GzipBuffer, AlwaysFitsItsRoomBound) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{1024}, size_t{65536},
                   size_t{1 << 20}}) {
    SCOPED_TRACE(n);
    const testfix::Bytes in = testfix::noise(n, 11);
    const uint64_t room = gzipRoomFor(n);
    testfix::Bytes out(room);
    uint32_t capacity = static_cast<uint32_t>(room);
    EXPECT_EQ(gzipBuffer(out.data(), capacity, in.data(),
                         static_cast<uint32_t>(n)),
              0);
    EXPECT_LE(capacity, room);
  }
}

}  // namespace

namespace {

// Adds up what it hears, as a display would.
class CountingMeter : public InputMeter {
 public:
  void consumed(uint64_t bytes) override {
    total += bytes;
    ++calls;
  }
  uint64_t total = 0;
  int calls = 0;
};

TEST(GzipBuffer, MeteredInputMakesTheSameMemberAndCountsAllOfIt) {
  const uint32_t piece = kMeteredPiece;
  struct Case {
    Bytes in;
    int calls;  // pieces before the flush, and the flush
  };
  // The metered loop runs only while more than one piece is left, so exactly one piece goes in
  // with the flush as a single call. Three and a half pieces make three loop calls and one for the
  // remaining half; empty input still reports once, with 0 bytes.
  const Case cases[] = {
      {Bytes(), 1},
      {patterned(piece - 1, 12), 1},
      {patterned(piece, 13), 1},
      {testfix::noise(piece + 1, 14), 2},
      {patterned(3 * piece + piece / 2, 15), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    const uint32_t n = static_cast<uint32_t>(c.in.size());
    Bytes out(gzipRoomFor(n));
    uint32_t capacity = static_cast<uint32_t>(out.size());
    CountingMeter meter;
    ASSERT_EQ(gzipBufferOrNoMemory(out.data(), capacity, c.in.data(), n,
                                   &meter),
              0);
    out.resize(capacity);
    EXPECT_EQ(out, referenceMember(c.in));
    EXPECT_EQ(meter.total, n);
    EXPECT_EQ(meter.calls, c.calls);
  }
}

TEST(GzipBuffer, MeteredInputThatOverrunsTheRoomDoesNotFit) {
  // Noise does not shrink: the room runs out inside the first pieces.
  const Bytes in = testfix::noise(2 * kMeteredPiece + 100, 16);
  const uint32_t whole = static_cast<uint32_t>(referenceMember(in).size());
  // With whole - 1 the input is taken in and metered completely before the finishing calls fail,
  // so a full meter total does not imply success.
  for (uint32_t room : {uint32_t{100}, kMeteredPiece + 10, whole - 1}) {
    SCOPED_TRACE(room);
    Bytes out(room + 64, 0xEE);
    uint32_t capacity = room;
    CountingMeter meter;
    EXPECT_EQ(gzipBufferOrNoMemory(out.data(), capacity, in.data(),
                                   static_cast<uint32_t>(in.size()), &meter),
              -1);
    EXPECT_EQ(capacity, room);
    for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
  }
}

}  // namespace
