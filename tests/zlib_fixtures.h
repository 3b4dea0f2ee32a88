// Compressed fixtures made with zlib directly, independent of the codec
// under test.
#ifndef SIEVEDISC_TESTS_ZLIB_FIXTURES_H_
#define SIEVEDISC_TESTS_ZLIB_FIXTURES_H_

#include <zlib.h>

#include <cstdint>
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
