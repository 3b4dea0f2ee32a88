// The chunked member (chunked_member.h) with its chunks compressed side by
// side: the calling thread and any helpers each take the next chunk no one
// has taken, so one large file keeps every core busy, and the member's
// bytes are gzipChunked's whoever compresses which chunk.
#ifndef SIEVEDISC_GZCODEC_CHUNKED_COMPRESSION_H_
#define SIEVEDISC_GZCODEC_CHUNKED_COMPRESSION_H_

#include <cstdint>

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

#endif  // SIEVEDISC_GZCODEC_CHUNKED_COMPRESSION_H_
