#include "gzcodec/chunked_compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "gzcodec/chunked_member.h"
#include "gzcodec/gzcodec.h"
#include "tests/failing_zlib_allocator.h"
#include "tests/zlib_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Helpers on threads of their own, started as soon as they are offered.
class ThreadHelpers : public HelperThreads {
 public:
  explicit ThreadHelpers(int helpers) : helpers_(helpers) {}
  ~ThreadHelpers() override { join(); }
  int count() const override { return helpers_; }
  void offer(const std::function<void()>& part, int helpers) override {
    offered += helpers;
    for (int i = 0; i < helpers; ++i) threads_.emplace_back(part);
  }
  void join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }
  int offered = 0;

 private:
  const int helpers_;
  std::vector<std::thread> threads_;
};

// Helpers that run what they are offered at once, on the offering thread:
// they take every chunk before the caller gets to one.
class EagerHelpers : public HelperThreads {
 public:
  int count() const override { return 2; }
  void offer(const std::function<void()>& part, int helpers) override {
    for (int i = 0; i < helpers; ++i) part();
  }
};

// Helpers that are never free until the caller is done: they find nothing.
class LateHelpers : public HelperThreads {
 public:
  int count() const override { return 3; }
  void offer(const std::function<void()>& part, int helpers) override {
    for (int i = 0; i < helpers; ++i) parts_.push_back(part);
  }
  void runAll() {
    for (const std::function<void()>& part : parts_) part();
    parts_.clear();
  }

 private:
  std::vector<std::function<void()>> parts_;
};

Bytes serial(const Bytes& payload) {
  Bytes out(chunkedRoomFor(payload.size()));
  uint64_t capacity = out.size();
  EXPECT_EQ(gzipChunked(out.data(), capacity, payload.data(), payload.size()),
            0);
  out.resize(capacity);
  return out;
}

int shared(const Bytes& payload, HelperThreads* helpers, Bytes* member) {
  member->assign(chunkedRoomFor(payload.size()), 0xEE);
  uint64_t capacity = member->size();
  const int status = gzipChunkedShared(member->data(), capacity,
                                       payload.data(), payload.size(), helpers);
  if (status == 0) member->resize(capacity);
  return status;
}

Bytes payloadOf(size_t n, uint32_t seed) {
  Bytes b = testfix::patterned(n, seed);
  for (size_t i = 0; i < n; i += 61) b[i] = static_cast<uint8_t>(i * seed);
  return b;
}

TEST(ChunkedCompression, SameBytesWhoeverTakesTheChunks) {
  for (size_t size : {size_t{0}, size_t{kChunkSize}, size_t{kChunkSize + 1},
                      size_t{5 * kChunkSize + 123}, size_t{17 * kChunkSize}}) {
    SCOPED_TRACE(size);
    const Bytes payload = payloadOf(size, 5);
    const Bytes expected = serial(payload);
    EXPECT_EQ(testfix::expandMembers(expected.data(), expected.size()).payload,
              payload);
    Bytes member;
    ASSERT_EQ(shared(payload, nullptr, &member), 0);
    EXPECT_EQ(member, expected) << "no helpers";
    EagerHelpers eager;
    ASSERT_EQ(shared(payload, &eager, &member), 0);
    EXPECT_EQ(member, expected) << "helpers take every chunk";
    LateHelpers late;
    ASSERT_EQ(shared(payload, &late, &member), 0);
    late.runAll();
    EXPECT_EQ(member, expected) << "helpers come too late";
    for (int helpers : {1, 3, 7}) {
      ThreadHelpers threads(helpers);
      ASSERT_EQ(shared(payload, &threads, &member), 0);
      EXPECT_EQ(member, expected) << helpers << " helper threads";
      // Never more helpers than chunks beside the caller's.
      EXPECT_LE(threads.offered,
                static_cast<int>(chunkCount(payload.size())) - 1);
    }
  }
}

// The payload made known a piece at a time, the chunks compressed as they
// become whole: the member is the one made after the payload is whole,
// whatever the pieces, the helpers or the moment they take the chunks.
TEST(ChunkedStream, SameBytesAsTheWholePayloadsMember) {
  const uint64_t size = 9 * kChunkSize + 777;
  const Bytes payload = payloadOf(size, 7);
  const Bytes expected = serial(payload);
  const std::vector<std::vector<uint64_t>> growths = {
      {},                                            // all at the end
      {kChunkSize, 2 * kChunkSize, 3 * kChunkSize},  // chunk ends exactly
      {1, kChunkSize + 1, 4 * kChunkSize + 1},       // one byte past them
      {size - 1},                                    // all but the last byte
      {300000, 300000, 200000, size},  // again, and all before the end
  };
  for (const auto& growth : growths) {
    for (int helpers : {1, 4}) {
      ThreadHelpers threads(helpers);
      Bytes out(chunkedRoomFor(size), 0xEE);
      uint64_t capacity = out.size();
      {
        ChunkedStream stream(out.data(), payload.data(), &threads);
        for (uint64_t length : growth) stream.payloadGrew(length);
        ASSERT_EQ(stream.finish(size, capacity), 0);
      }
      threads.join();
      out.resize(capacity);
      EXPECT_EQ(out, expected) << helpers << " helpers, " << growth.size()
                               << " growths";
    }
  }
  // A stream given up half-way leaves no chunk running, and the helpers
  // it was offered to find nothing; the member is then made anew.
  LateHelpers late;
  Bytes out(chunkedRoomFor(size), 0xEE);
  {
    ChunkedStream stream(out.data(), payload.data(), &late);
    stream.payloadGrew(5 * kChunkSize);
    stream.abandon();
  }
  late.runAll();
  EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE),
            static_cast<long>(out.size()));
  Bytes member;
  ASSERT_EQ(shared(payload, nullptr, &member), 0);
  EXPECT_EQ(member, expected);
}

// Hears every chunk once, from whichever thread compressed it, and only
// before the member is returned.
class ChunkMeter : public InputMeter {
 public:
  void consumed(uint64_t bytes) override {
    total += bytes;
    calls += 1;
  }
  std::atomic<uint64_t> total{0};
  std::atomic<int> calls{0};
};

TEST(ChunkedCompression, MeterHearsEveryChunkBeforeTheReturn) {
  const Bytes payload = payloadOf(9 * kChunkSize + 77, 4);
  const Bytes expected = serial(payload);
  for (int helpers : {0, 1, 3}) {
    SCOPED_TRACE(helpers);
    ThreadHelpers threads(helpers);
    ChunkMeter meter;
    Bytes member(chunkedRoomFor(payload.size()));
    uint64_t capacity = member.size();
    ASSERT_EQ(gzipChunkedShared(member.data(), capacity, payload.data(),
                                payload.size(), helpers ? &threads : nullptr,
                                &meter),
              0);
    EXPECT_EQ(meter.total.load(), payload.size());
    EXPECT_EQ(meter.calls.load(), 10);
    member.resize(capacity);
    EXPECT_EQ(member, expected);
  }
}

// A helper that starts after the member is done must not touch its bytes:
// they are gone by then (the address sanitizer would see it).
TEST(ChunkedCompression, HelperThatStartsLateTouchesNothing) {
  LateHelpers late;
  {
    const Bytes payload = payloadOf(4 * kChunkSize, 9);
    Bytes member;
    ASSERT_EQ(shared(payload, &late, &member), 0);
    EXPECT_EQ(member, serial(payload));
  }
  late.runAll();
}

TEST(ChunkedCompression, ShortRoomOrOneChunkGoesOneChunkAfterAnother) {
  const Bytes payload = payloadOf(3 * kChunkSize, 2);
  const Bytes expected = serial(payload);
  // Room for the member, but not for a slot per chunk.
  Bytes out(expected.size());
  uint64_t capacity = out.size();
  EagerHelpers eager;
  ASSERT_EQ(gzipChunkedShared(out.data(), capacity, payload.data(),
                              payload.size(), &eager),
            0);
  EXPECT_EQ(out, expected);
  capacity = 100;
  EXPECT_EQ(gzipChunkedShared(out.data(), capacity, payload.data(),
                              payload.size(), &eager),
            -1);
  EXPECT_EQ(capacity, 100u);
}

// zlib short of memory for any one chunk's stream: the member is lost,
// and it says so, whichever chunk it was.
TEST(ChunkedCompression, NoMemoryForAnyChunkIsReported) {
  const Bytes payload = payloadOf(3 * kChunkSize + 10, 4);
  const Bytes expected = serial(payload);
  testfix::FailingZlibAllocator zlibMemory;
  LateHelpers late;  // the calling thread takes every chunk, in order
  const int allocations = zlibMemory.refuseEachIn(
      [&] {
        Bytes member;
        const int status = shared(payload, &late, &member);
        late.runAll();
        return std::make_pair(status, member);
      },
      [&](const std::pair<int, Bytes>& outcome, bool refused) {
        if (refused) {
          EXPECT_EQ(outcome.first, kGzipNoMemory);
        } else {
          EXPECT_EQ(outcome.first, 0);
          EXPECT_EQ(outcome.second, expected);
        }
      });
  // Each of the four chunks has a stream of its own.
  EXPECT_GE(allocations, 4);
}

}  // namespace
