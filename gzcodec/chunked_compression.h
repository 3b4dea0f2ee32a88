// The chunked member (chunked_member.h) with its chunks compressed side by
// side: the calling thread and any helpers each take the next chunk no one
// has taken, so one large file keeps every core busy, and the member's
// bytes are gzipChunked's whoever compresses which chunk.
#ifndef SIEVEDISC_GZCODEC_CHUNKED_COMPRESSION_H_
#define SIEVEDISC_GZCODEC_CHUNKED_COMPRESSION_H_

#include <cstdint>
#include <memory>

#include "util/helper_threads.h"
#include "util/input_meter.h"

// Room in which gzipChunkedShared, and gzipChunked, always have space for
// the member of `length` payload bytes: each chunk is compressed into a
// slot of its own, and the chunks are then moved together.
uint64_t chunkedRoomFor(uint64_t length);

// gzipChunked, with the chunks shared out to `helpers` (null: none) beside
// the calling thread; with room less than chunkedRoomFor, or a payload of
// one chunk, the chunks are compressed one after another.  Returns 0 and
// the member's length in `capacity`, or -1 or kGzipNoMemory (the failure
// of the first chunk in order that failed) with `capacity` unchanged and
// the bytes of `out` unspecified.  Returns only once no helper touches
// `out` or `in` any more.  A `meter` hears of each chunk once it is
// compressed, from whichever thread compressed it, and never after the
// return.
int gzipChunkedShared(uint8_t* out, uint64_t& capacity, const uint8_t* in,
                      uint64_t inLength, HelperThreads* helpers,
                      InputMeter* meter = nullptr);

class ChunkJob;

// The chunked member of a payload that is still being written, its front
// first: each chunk goes to the helpers as soon as the payload is known
// past its end (a chunk followed by more is never the last one), so that
// compression overlaps the making of the payload.  The member's bytes are
// gzipChunkedShared's.  The payload and `out` must stay where they are
// while chunks may be compressed: abandon() first, before they move.
class ChunkedStream {
 public:
  // `out` must have room for chunkedRoomFor(the payload's final length).
  ChunkedStream(uint8_t* out, const uint8_t* payload, HelperThreads* helpers,
                InputMeter* meter = nullptr);
  // Abandons what is not finished.
  ~ChunkedStream();
  ChunkedStream(const ChunkedStream&) = delete;
  ChunkedStream& operator=(const ChunkedStream&) = delete;

  // The first `length` bytes of the payload are final.
  void payloadGrew(uint64_t length);
  // No chunk is taken from now on; returns once none is being compressed.
  // The stream is of no further use.  Nothing to do once finished.
  void abandon();
  // The payload is whole, `length` bytes: the chunks not yet taken are
  // compressed on the calling thread and the helpers, and the member laid
  // out.  Returns as gzipChunkedShared does.
  int finish(uint64_t length, uint64_t& capacity);

 private:
  std::shared_ptr<ChunkJob> job_;
  HelperThreads* const helpers_;
};

#endif  // SIEVEDISC_GZCODEC_CHUNKED_COMPRESSION_H_
