// Owners for zlib streams, so that every path out of a codec call ends the
// stream it started.
#ifndef SIEVEDISC_GZCODEC_ZSTREAM_H_
#define SIEVEDISC_GZCODEC_ZSTREAM_H_

#include <zlib.h>

// 15 window bits plus 32: inflate recognises a gzip or a zlib header.
constexpr int kAnyMemberWindowBits = 15 + 32;
// 15 window bits plus 16: deflate writes a gzip header and trailer.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kCompressionLevel = 9;
constexpr int kMemoryLevel = 8;
constexpr int kGzipOsUnix = 3;

// Where zlib takes the memory for a stream.  Null functions are zlib's own
// allocator, which every run uses; tests put others in place to make a
// chosen allocation fail.
struct ZlibAllocator {
  alloc_func zalloc;
  free_func zfree;
  voidpf opaque;
};

// Puts `allocator` in place for the streams started from now on, or zlib's
// own back when it is null.  Not while any codec call runs.
void useZlibAllocator(const ZlibAllocator* allocator);

// Zeroes `stream` and gives it the allocator in place.
void prepareZStream(z_stream& stream);

// A stream that is ended when the owner goes.
class InflateStream {
 public:
  InflateStream() { prepareZStream(stream_); }
  ~InflateStream() { inflateEnd(&stream_); }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  // inflateInit2's status: Z_OK, or Z_MEM_ERROR when zlib got no memory.
  int init(int windowBits) { return inflateInit2(&stream_, windowBits); }
  z_stream* get() { return &stream_; }
  z_stream* operator->() { return &stream_; }

 private:
  z_stream stream_;
};

class DeflateStream {
 public:
  DeflateStream() { prepareZStream(stream_); }
  ~DeflateStream() {
    if (!ended_) deflateEnd(&stream_);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  int init() {
    const int status = deflateInit2(&stream_, kCompressionLevel, Z_DEFLATED,
                                    kGzipWindowBits, kMemoryLevel,
                                    Z_DEFAULT_STRATEGY);
    if (status != Z_OK) return status;
    // zlib marks its own build's system in the header; Unix (3) everywhere
    // keeps the rewritten images the same bytes whichever system ran.
    header_.os = kGzipOsUnix;
    return deflateSetHeader(&stream_, &header_);
  }
  // Ends the stream now, for callers that need deflateEnd's verdict.
  int end() {
    ended_ = true;
    return deflateEnd(&stream_);
  }
  z_stream* get() { return &stream_; }
  z_stream* operator->() { return &stream_; }

 private:
  z_stream stream_;
  gz_header header_ = {};
  bool ended_ = false;
};

#endif  // SIEVEDISC_GZCODEC_ZSTREAM_H_
