#include "gzcodec/chunked_member.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gzcodec/chunked_compression.h"
#include "gzcodec/gzcodec.h"
#include "tests/zlib_fixtures.h"
#include "util/coding.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testfix::concat;
using testfix::patterned;

Bytes chunked(const Bytes& payload) {
  Bytes out(chunkedRoomFor(payload.size()));
  uint64_t capacity = out.size();
  EXPECT_EQ(gzipChunked(out.data(), capacity, payload.data(), payload.size()),
            0);
  out.resize(capacity);
  return out;
}

Bytes oneStream(const Bytes& payload) {
  Bytes out(gzipRoomFor(payload.size()));
  uint32_t capacity = static_cast<uint32_t>(out.size());
  EXPECT_EQ(gzipBuffer(out.data(), capacity, payload.data(),
                       static_cast<uint32_t>(payload.size())),
            0);
  out.resize(capacity);
  return out;
}

// zlib's own reading of one gzip member, to its end.
Bytes inflateMember(const Bytes& member, size_t expected) {
  Bytes out(expected + 1);
  z_stream stream = {};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = const_cast<Bytef*>(member.data());
  stream.avail_in = static_cast<uInt>(member.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the member";
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// Text that compresses, with some bytes that do not.
Bytes payloadOf(size_t n, uint32_t seed) {
  Bytes b = patterned(n, seed);
  for (size_t i = 0; i < n; i += 97) b[i] = static_cast<uint8_t>(i * seed);
  return b;
}

TEST(ChunkedMember, ExpandsToThePayloadAndEqualsTheOneStreamMemberUpToAChunk) {
  const size_t sizes[] = {0,
                          1,
                          1000,
                          kChunkSize - 1,
                          kChunkSize,
                          kChunkSize + 1,
                          2 * kChunkSize,
                          3 * kChunkSize + 4321};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const Bytes payload = payloadOf(size, 7);
    const Bytes member = chunked(payload);
    EXPECT_EQ(inflateMember(member, size), payload);
    if (size <= kChunkSize) {
      EXPECT_EQ(member, oneStream(payload));
    } else {
      EXPECT_NE(member, oneStream(payload));
    }
  }
}

// Three chunks, checked piece by piece: the header, each chunk's own
// compression with the 32 KiB before it as its dictionary, the sync marker
// after each, the closing block after the last, and the trailer.
TEST(ChunkedMember, ThreeChunksByHand) {
  // Bytes that do not compress, but the second chunk starts by repeating
  // the 16 KiB before it, which only its dictionary can make cheap.
  Bytes payload = testfix::noise(kChunkSize, 3);
  const Bytes tail(payload.end() - 16384, payload.end());
  payload = concat({payload, tail, testfix::noise(kChunkSize - tail.size(), 5),
                    payloadOf(5000, 9)});
  ASSERT_EQ(chunkCount(payload.size()), 3u);
  const Bytes member = chunked(payload);

  const Bytes header = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
  EXPECT_EQ(Bytes(member.begin(), member.begin() + 10), header);

  uint64_t at = kGzipHeaderSize;
  std::vector<uint64_t> lengths;
  for (uint64_t k = 0; k < 3; ++k) {
    Bytes room(chunkRoomFor(kChunkSize));
    uint64_t capacity = room.size();
    ASSERT_EQ(
        deflateChunk(room.data(), capacity, payload.data(), payload.size(), k),
        0);
    room.resize(capacity);
    EXPECT_EQ(Bytes(member.begin() + at, member.begin() + at + capacity), room)
        << "chunk " << k;
    const Bytes end(room.end() - 4, room.end());
    if (k < 2) {
      EXPECT_EQ(end, (Bytes{0x00, 0x00, 0xff, 0xff})) << "sync marker " << k;
    } else {
      // The sync marker, then an empty final block with fixed codes.
      EXPECT_EQ(Bytes(room.end() - 6, room.end()),
                (Bytes{0x00, 0x00, 0xff, 0xff, 0x03, 0x00}));
    }
    lengths.push_back(capacity);
    at += capacity;
  }
  // The repeated 16 KiB cost a few bytes with the dictionary.
  EXPECT_LT(lengths[1] + 16000, lengths[0]);

  ASSERT_EQ(member.size(), at + kGzipTrailerSize);
  const uLong crc = crc32(0, payload.data(), static_cast<uInt>(payload.size()));
  EXPECT_EQ(loadLittle32(member.data() + at), static_cast<uint32_t>(crc));
  EXPECT_EQ(loadLittle32(member.data() + at + 4),
            static_cast<uint32_t>(payload.size()));
  EXPECT_EQ(inflateMember(member, payload.size()), payload);
}

TEST(ChunkedMember, ChunkThatDoesNotFitIsRefused) {
  const Bytes payload = payloadOf(3 * kChunkSize, 11);
  Bytes out(200000);
  uint64_t capacity = 100;
  EXPECT_EQ(
      deflateChunk(out.data(), capacity, payload.data(), payload.size(), 1),
      -1);
  EXPECT_EQ(capacity, 100u);
  capacity = 1000;
  EXPECT_EQ(gzipChunked(out.data(), capacity, payload.data(), payload.size()),
            -1);
  EXPECT_EQ(capacity, 1000u);
}

// A gzip reader that is not zlib: GNU gzip, where there is one.
TEST(ChunkedMember, AnotherGzipReaderAgrees) {
  if (std::system("gzip --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no gzip here";
  }
  const Bytes payload = payloadOf(2 * kChunkSize + 77, 13);
  const Bytes member = chunked(payload);
  const std::string dir = ::testing::TempDir();
  const std::string packed = dir + "/chunked.gz";
  const std::string plain = dir + "/chunked.expected";
  std::ofstream(packed, std::ios::binary)
      .write(reinterpret_cast<const char*>(member.data()), member.size());
  std::ofstream(plain, std::ios::binary)
      .write(reinterpret_cast<const char*>(payload.data()), payload.size());
  const std::string check =
      "gzip -dc '" + packed + "' | cmp -s - '" + plain + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
  std::remove(packed.c_str());
  std::remove(plain.c_str());
}

}  // namespace
