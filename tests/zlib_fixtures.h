// Compressed fixtures made with zlib directly, independent of the codec
// under test.
#ifndef SIEVEDISC_TESTS_ZLIB_FIXTURES_H_
#define SIEVEDISC_TESTS_ZLIB_FIXTURES_H_

#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace testfix {

using Bytes = std::vector<uint8_t>;

// Compresses with one Z_FINISH call; windowBits picks the wrapper
// (31 gzip, 15 zlib, -15 raw deflate).
inline Bytes deflateWith(const Bytes& in, int windowBits, int level = 6,
                         const char* dictionary = nullptr) {
  z_stream s;
  std::memset(&s, 0, sizeof s);
  if (deflateInit2(&s, level, Z_DEFLATED, windowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  if (dictionary != nullptr) {
    deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dictionary),
                         static_cast<uInt>(std::strlen(dictionary)));
  }
  Bytes out(deflateBound(&s, static_cast<uLong>(in.size())) + 64);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline Bytes gzipMember(const Bytes& in, int level = 6) {
  return deflateWith(in, 31, level);
}
inline Bytes zlibStream(const Bytes& in) { return deflateWith(in, 15); }
inline Bytes rawDeflate(const Bytes& in) { return deflateWith(in, -15); }
inline Bytes zlibStreamWithDictionary(const Bytes& in, const char* dict) {
  return deflateWith(in, 15, 6, dict);
}

// The member zlib makes for the tool's fixed call sequence: level 9, one
// sync flush with all input, then finishing calls of one byte of room.
inline Bytes referenceMember(const Bytes& in) {
  z_stream s;
  std::memset(&s, 0, sizeof s);
  if (deflateInit2(&s, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The header names Unix as the system on every platform.
  gz_header header = {};
  header.os = 3;
  deflateSetHeader(&s, &header);
  Bytes out(in.size() + in.size() / 8 + 1024);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_SYNC_FLUSH) != Z_OK) throw std::runtime_error("deflate");
  int status;
  do {
    s.avail_out = 1;
    status = deflate(&s, Z_FINISH);
  } while (status == Z_OK);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate finish");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// The member a chunked rewrite makes, told plainly: zlib's level-9 gzip
// header; each 128 KiB of the payload raw-deflated on its own, primed with
// the 32 KiB before it, ended with a sync flush, the last one then
// finished; the CRC-32 of the whole payload and its length.
inline Bytes referenceChunkedMember(const Bytes& in) {
  constexpr size_t kChunk = 131072;
  constexpr size_t kWindow = 32768;
  Bytes out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
  size_t start = 0;
  do {
    const size_t length = std::min(kChunk, in.size() - start);
    const bool last = start + length == in.size();
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2");
    }
    if (start > 0) {
      const size_t from = start - std::min(start, kWindow);
      deflateSetDictionary(&s, in.data() + from,
                           static_cast<uInt>(start - from));
    }
    Bytes chunk(length + length / 8 + 1024);
    s.next_in = const_cast<Bytef*>(in.data() + start);
    s.avail_in = static_cast<uInt>(length);
    s.next_out = chunk.data();
    s.avail_out = static_cast<uInt>(chunk.size());
    if (deflate(&s, Z_SYNC_FLUSH) != Z_OK) throw std::runtime_error("deflate");
    if (last && deflate(&s, Z_FINISH) != Z_STREAM_END) {
      throw std::runtime_error("deflate finish");
    }
    chunk.resize(s.total_out);
    deflateEnd(&s);
    out.insert(out.end(), chunk.begin(), chunk.end());
    start += length;
  } while (start < in.size());
  const uLong crc = crc32(0, in.data(), static_cast<uInt>(in.size()));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(in.size() >> (8 * i)));
  }
  return out;
}

// Expands whole gzip or zlib members one after another until the input is
// used up or a member is not whole.  `clean` tells whether the result counts
// as an expansion at all: some output, or input used up exactly by members;
// `cleanPadded`: input used up by members, or only zero bytes after a whole
// member; `dataAfter`: anything else after a whole member, which starts at
// `membersEnd`.
struct Expansion {
  Bytes payload;
  bool clean;
  bool cleanPadded;
  bool dataAfter;
  size_t membersEnd;
};

inline Expansion expandMembers(const uint8_t* in, size_t length) {
  Expansion result{{}, false, false, false, 0};
  size_t used = 0;
  size_t members = 0;
  while (true) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, 47) != Z_OK) break;
    s.next_in = const_cast<Bytef*>(in + used);
    s.avail_in = static_cast<uInt>(length - used);
    Bytes member;
    int status;
    do {
      uint8_t chunk[16384];
      s.next_out = chunk;
      s.avail_out = sizeof chunk;
      status = inflate(&s, Z_NO_FLUSH);
      member.insert(member.end(), chunk, chunk + (sizeof chunk - s.avail_out));
    } while (status == Z_OK);
    const size_t memberIn = s.total_in;
    inflateEnd(&s);
    if (status != Z_STREAM_END) break;
    result.payload.insert(result.payload.end(), member.begin(), member.end());
    used += memberIn;
    result.membersEnd = used;
    ++members;
    if (used >= length) {
      result.clean = result.cleanPadded = true;
      return result;
    }
  }
  result.clean = !result.payload.empty();
  bool zerosAfter = true;
  for (size_t i = used; i < length; ++i) zerosAfter &= in[i] == 0;
  result.cleanPadded = members > 0 && zerosAfter;
  result.dataAfter = members > 0 && !zerosAfter;
  return result;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Compressible bytes that differ with the seed.
inline Bytes patterned(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    b[i] = static_cast<uint8_t>((i / 7 + seed * 31 + (i % 13) * seed) & 0xFF);
  }
  return b;
}

// Bytes deflate cannot shrink.
inline Bytes noise(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_ZLIB_FIXTURES_H_
