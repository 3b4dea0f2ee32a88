#include "gzcodec/gunzip_all.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gzcodec/gzcodec.h"
#include "tests/failing_zlib_allocator.h"
#include "tests/zlib_fixtures.h"

namespace {

using testfix::Bytes;
using testfix::concat;
using testfix::gzipMember;
using testfix::patterned;

// Room in a vector, with a cap on how far it may grow.
class VectorRoom : public GrowableRoom {
 public:
  VectorRoom(size_t initial, size_t limit) : bytes_(initial), limit_(limit) {}
  uint8_t* data() override { return bytes_.data(); }
  uint64_t size() const override { return bytes_.size(); }
  bool grow(uint64_t minimum, uint64_t keep) override {
    ++grows;
    if (minimum > limit_) return false;
    EXPECT_LE(keep, bytes_.size());
    bytes_.resize(minimum);
    return true;
  }
  Bytes first(size_t n) const { return Bytes(bytes_.begin(), bytes_.begin() + n); }
  int grows = 0;

 private:
  Bytes bytes_;
  size_t limit_;
};

TEST(GunzipAllMembers, GrowsPastTheFirstGuess) {
  const Bytes a = patterned(3 << 20, 1);
  const Bytes b = patterned(5 << 20, 2);
  const Bytes input = concat({gzipMember(a), gzipMember(b), Bytes(40, 0)});
  VectorRoom room(1000, ~size_t{0});
  uint32_t produced = 7;
  ASSERT_EQ(gunzipAllMembers(room, produced, input.data(),
                             static_cast<uint32_t>(input.size())),
            0);
  ASSERT_EQ(produced, a.size() + b.size());
  EXPECT_EQ(room.first(produced), concat({a, b}));
  EXPECT_GT(room.grows, 0);
}

// The member rules: whole members before a bad one are expanded, and only
// input used up by them, or zero bytes after them, is a clean end; anything
// else after them is data the caller must not lose, and where the members
// end tells it where that data starts.
TEST(GunzipAllMembers, TellsWhatFollowsTheWholeMembers) {
  const Bytes a = patterned(3000, 1);
  const Bytes whole = gzipMember(a);
  Bytes damaged = gzipMember(patterned(2000, 2));
  damaged[damaged.size() - 6] ^= 1;  // its check value
  const Bytes cut(whole.begin(), whole.begin() + whole.size() / 2);
  const Bytes none;
  const Bytes empty = gzipMember(none);
  const uint32_t at = static_cast<uint32_t>(whole.size());
  const uint32_t atEmpty = static_cast<uint32_t>(empty.size());
  struct Case {
    const char* what;
    Bytes input;
    int result;
    Bytes expanded;
    uint32_t membersEnd;
  };
  const Case cases[] = {
      {"one member", whole, 0, a, at},
      {"zeros after", concat({whole, Bytes(700, 0)}), 0, a, at},
      {"empty members", concat({empty, empty}), 0, none, 2 * atEmpty},
      {"damaged second member", concat({whole, damaged}), kGunzipDataAfter, a,
       at},
      {"cut-short second member", concat({whole, cut}), kGunzipDataAfter, a,
       at},
      {"text after", concat({whole, Bytes{'e', 'n', 'd', '\n'}}),
       kGunzipDataAfter, a, at},
      {"zeros, then more", concat({whole, Bytes(99, 0), Bytes{1}}),
       kGunzipDataAfter, a, at},
      {"bytes after an empty member", concat({empty, Bytes{1, 2, 3}}),
       kGunzipDataAfter, none, atEmpty},
      {"nothing", none, -1, none, 0},
      {"a damaged member alone", damaged, -1, none, 0},
      {"a cut-short member alone", cut, -1, none, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VectorRoom room(10000, 10000);
    uint32_t produced = 99;
    uint32_t membersEnd = 99;
    EXPECT_EQ(gunzipAllMembers(room, produced, c.input.data(),
                               static_cast<uint32_t>(c.input.size()),
                               &membersEnd),
              c.result);
    EXPECT_EQ(room.first(produced), c.expanded);
    EXPECT_EQ(membersEnd, c.membersEnd);
    EXPECT_EQ(room.grows, 0);
  }
}

// Zero bytes after whole members end the input cleanly even when the
// members are empty, the room not even having a pointer yet: the rewrite's
// own padding after a member that keeps no record.
TEST(GunzipAllMembers, ZeroPaddingAfterEmptyMembersIsACleanEnd) {
  struct Case {
    Bytes input;
    int result;
  };
  const Case cases[] = {
      {concat({gzipMember(Bytes()), Bytes(100, 0)}), 0},
      {concat({gzipMember(Bytes()), gzipMember(Bytes()), Bytes(3, 0)}), 0},
      {concat({gzipMember(Bytes()), Bytes(99, 0), Bytes{1}}),
       kGunzipDataAfter},
      {Bytes(100, 0), -1},  // no member at all
  };
  for (const Case& c : cases) {
    VectorRoom room(0, 1 << 20);  // no room at first, not even a pointer
    uint32_t produced = 7;
    EXPECT_EQ(gunzipAllMembers(room, produced, c.input.data(),
                               static_cast<uint32_t>(c.input.size())),
              c.result);
    EXPECT_EQ(produced, 0u);
  }
}

// Watches an expansion, and spoils every byte it is shown, as a sieve
// moving records in place would change them.
class SpoilingWatcher : public ExpansionWatcher {
 public:
  explicit SpoilingWatcher(VectorRoom& room) : room_(room) {}
  void expanded(uint64_t produced) override {
    EXPECT_GE(produced, seen);
    copy.insert(copy.end(), room_.data() + seen, room_.data() + produced);
    std::memset(room_.data() + seen, 0x5A, produced - seen);
    seen = produced;
    ++calls;
  }
  void roomMoves() override { ++moves; }
  Bytes copy;  // the bytes as they came
  uint64_t seen = 0;
  int calls = 0;
  int moves = 0;

 private:
  VectorRoom& room_;
};

// A watched expansion comes out in pieces, the watcher free to change what
// it has been shown (the expansion never reads it again), with the result
// and the bytes of one unwatched; the room's moves are told first.
TEST(GunzipAllMembers, AWatcherSeesEveryPieceAndMayChangeIt) {
  const Bytes a = patterned(3 << 20, 4);
  const Bytes b = patterned(2 << 20, 5);
  const Bytes input = concat({gzipMember(a), gzipMember(b), Bytes(9, 0)});
  VectorRoom room(1 << 20, ~size_t{0});
  SpoilingWatcher watcher(room);
  uint32_t produced = 0;
  uint32_t membersEnd = 0;
  ASSERT_EQ(gunzipAllMembers(room, produced, input.data(),
                             static_cast<uint32_t>(input.size()), &membersEnd,
                             &watcher),
            0);
  ASSERT_EQ(produced, a.size() + b.size());
  EXPECT_EQ(watcher.seen, produced);
  EXPECT_EQ(watcher.copy, concat({a, b}));
  EXPECT_GE(watcher.calls, 5);
  EXPECT_EQ(watcher.moves, room.grows);
  EXPECT_GT(watcher.moves, 0);
}

TEST(GunzipAllMembers, ReportsRoomThatCannotGrow) {
  const Bytes input = gzipMember(patterned(100000, 3));
  VectorRoom room(4096, 50000);
  uint32_t produced = 0;
  EXPECT_EQ(gunzipAllMembers(room, produced, input.data(),
                             static_cast<uint32_t>(input.size())),
            kGunzipNoMemory);
}

// Expansions with each zlib allocation refused in turn.
class ZlibShortage : public ::testing::Test {
 protected:
  struct Result {
    int result;
    Bytes out;
  };

  const Bytes first = patterned(70000, 8);
  const Bytes second = patterned(50000, 9);
  const Bytes input = concat({gzipMember(first), gzipMember(second)});
  const uint32_t inLength = static_cast<uint32_t>(input.size());
  testfix::FailingZlibAllocator zlibMemory;
};

TEST_F(ZlibShortage, IsNoMemoryForTheGrowingRoom) {
  const int allocations = zlibMemory.refuseEachIn(
      [&] {
        VectorRoom room(4096, 8 << 20);
        uint32_t produced = 0;
        const int result =
            gunzipAllMembers(room, produced, input.data(), inLength);
        return Result{result, room.first(produced)};
      },
      [&](const Result& r, bool refused) {
        if (refused) {
          EXPECT_EQ(r.result, kGunzipNoMemory);
        } else {
          EXPECT_EQ(r.result, 0);
          EXPECT_EQ(r.out, concat({first, second}));
        }
      });
  EXPECT_GT(allocations, 0);
}

// The fixed room's callers know only 0 and -1: there a shortage ends the
// members as a damaged member would, the whole ones before it kept.
TEST_F(ZlibShortage, EndsTheMembersForTheFixedRoom) {
  bool keptTheFirst = false;
  const int allocations = zlibMemory.refuseEachIn(
      [&] {
        Bytes out(1 << 20);
        uint32_t capacity = static_cast<uint32_t>(out.size());
        const int result =
            gunzipMembers(out.data(), capacity, input.data(), inLength);
        out.resize(capacity);
        return Result{result, out};
      },
      [&](const Result& r, bool refused) {
        if (!refused) {
          EXPECT_EQ(r.result, 0);
          EXPECT_EQ(r.out, concat({first, second}));
        } else if (r.out.empty()) {
          EXPECT_EQ(r.result, -1);
        } else {
          EXPECT_EQ(r.result, 0);
          EXPECT_EQ(r.out, first);
          keptTheFirst = true;
        }
      });
  EXPECT_GT(allocations, 0);
  EXPECT_TRUE(keptTheFirst);
}

}  // namespace
