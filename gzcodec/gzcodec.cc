#include "gzcodec/gzcodec.h"

#include <zlib.h>

#include <cstring>

#include "gzcodec/zstream.h"

namespace {

int failure(int zlibStatus) {
  return zlibStatus == Z_MEM_ERROR ? kGzipNoMemory : -1;
}

}  // namespace

int gzipBufferOrNoMemory(uint8_t* out, uint32_t& capacity, const uint8_t* in,
                         uint32_t inLength, InputMeter* meter) {
  const uint32_t room = capacity;
  DeflateStream stream;
  stream->next_in = const_cast<Bytef*>(in);
  stream->avail_in = inLength;
  stream->next_out = out;
  stream->avail_out = room;
  const int started = stream.init();
  if (started != Z_OK) return failure(started);
  uint32_t left = inLength;
  if (meter != nullptr) {
    while (left > kMeteredPiece) {
      stream->avail_in = kMeteredPiece;
      const int status = deflate(stream.get(), Z_NO_FLUSH);
      if (status != Z_OK) return failure(status);
      // Input left over means the room is full: the member does not fit.
      if (stream->avail_in != 0) return -1;
      meter->consumed(kMeteredPiece);
      left -= kMeteredPiece;
    }
    stream->avail_in = left;
  }
  const int flushed = deflate(stream.get(), Z_SYNC_FLUSH);
  if (flushed != Z_OK) return failure(flushed);
  if (meter != nullptr) meter->consumed(left - stream->avail_in);
  // One byte of room per finishing call fixes the output bytes.  Once `out`
  // is full, the byte goes to a spill instead: the call that only reports
  // the end writes nothing, and any byte that does land there means the
  // member does not fit.
  uint8_t spill;
  for (;;) {
    const bool full = stream->total_out >= room;
    if (full) stream->next_out = &spill;
    stream->avail_out = 1;
    const uLong before = stream->total_out;
    const int status = deflate(stream.get(), Z_FINISH);
    if (full && stream->total_out != before) return -1;
    if (status == Z_STREAM_END) break;
    if (status != Z_OK) return failure(status);
  }
  const uLong length = stream->total_out;
  if (stream.end() != Z_OK) return -1;
  capacity = static_cast<uint32_t>(length);
  return 0;
}

int gzipBuffer(uint8_t* out, uint32_t& capacity, const uint8_t* in,
               uint32_t inLength) {
  return gzipBufferOrNoMemory(out, capacity, in, inLength) == 0 ? 0 : -1;
}

uint64_t gzipRoomFor(uint64_t inLength) {
  // deflateBound for window bits 15 and memory level 8 (its tight case),
  // computed here without a stream and in 64 bits; 18 bytes of gzip wrapper;
  // a stored-block marker and an empty final block, with margin.
  const uint64_t deflateBound = inLength + (inLength >> 12) +
                                (inLength >> 14) + (inLength >> 25) + 7;
  return deflateBound + 18 + 32;
}
