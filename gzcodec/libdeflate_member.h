// One gzip member made by libdeflate in one call over the whole input, at
// a level from 1 to 12: what --level, --fast and --best ask for in place
// of zlib's level-9 member.  Every gzip reader expands it to the same
// bytes; its own bytes depend only on the input, the level and the
// libdeflate version.
#ifndef SIEVEDISC_GZCODEC_LIBDEFLATE_MEMBER_H_
#define SIEVEDISC_GZCODEC_LIBDEFLATE_MEMBER_H_

#include <cstdint>

struct libdeflate_compressor;

constexpr int kMinLibdeflateLevel = 1;
constexpr int kMaxLibdeflateLevel = 12;

// A compressor at one level, made on its first use and kept for every
// member after it, so that a worker pays for its tables once.  Not to be
// used by two threads at once.
class LibdeflateCompressor {
 public:
  explicit LibdeflateCompressor(int level) : level_(level) {}
  ~LibdeflateCompressor();
  LibdeflateCompressor(const LibdeflateCompressor&) = delete;
  LibdeflateCompressor& operator=(const LibdeflateCompressor&) = delete;

  int level() const { return level_; }

  // Compresses `in` into one gzip member in `out`, whose room is
  // `capacity` bytes.  Returns 0 and the member's length in `capacity`;
  // -1, `capacity` unchanged, when the member does not fit; kGzipNoMemory
  // (gzcodec.h) when the compressor's memory cannot be had.  Nothing is
  // written past `capacity` bytes of `out`.
  int compress(uint8_t* out, uint64_t& capacity, const uint8_t* in,
               uint64_t inLength);

 private:
  const int level_;
  libdeflate_compressor* compressor_ = nullptr;
};

// The bytes a compressor at `level` takes from the heap, measured once per
// level by making one (0 when even that cannot be had), so that its user
// can charge them to a budget beside its buffers.
uint64_t libdeflateCompressorBytes(int level);

// Room in which a member of `inLength` input bytes always fits, whatever
// the level.
uint64_t libdeflateRoomFor(uint64_t inLength);

// The version of libdeflate built in ("1.14").
const char* libdeflateVersion();

#endif  // SIEVEDISC_GZCODEC_LIBDEFLATE_MEMBER_H_
