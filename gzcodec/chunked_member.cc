#include "gzcodec/chunked_member.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "gzcodec/gzcodec.h"
#include "gzcodec/zstream.h"
#include "util/coding.h"

namespace {

constexpr int kRawWindowBits = -15;
// zlib's gzip header for level 9 with the header fields gzipBuffer sets:
// magic, deflate, no flags, no time, "slowest" (level 9), Unix.
constexpr uint8_t kHeader[kGzipHeaderSize] = {0x1f, 0x8b, 8, 0, 0,
                                              0,    0,    0, 2, kGzipOsUnix};

int failure(int zlibStatus) {
  return zlibStatus == Z_MEM_ERROR ? kGzipNoMemory : -1;
}

// zlib counts in uInt; a chunk is far below that, but the room may not be.
uInt clampToUInt(uint64_t n) {
  return static_cast<uInt>(
      std::min<uint64_t>(n, std::numeric_limits<uInt>::max()));
}

// A raw deflate stream, ended when the owner goes.
class RawDeflate {
 public:
  RawDeflate() { prepareZStream(stream_); }
  ~RawDeflate() {
    if (started_) deflateEnd(&stream_);
  }
  RawDeflate(const RawDeflate&) = delete;
  RawDeflate& operator=(const RawDeflate&) = delete;

  int init() {
    const int status =
        deflateInit2(&stream_, kCompressionLevel, Z_DEFLATED, kRawWindowBits,
                     kMemoryLevel, Z_DEFAULT_STRATEGY);
    started_ = status == Z_OK;
    return status;
  }
  z_stream* get() { return &stream_; }
  z_stream* operator->() { return &stream_; }

 private:
  z_stream stream_;
  bool started_ = false;
};

// The last call of a member: one byte of room per call, as gzipBuffer
// finishes, so that a member of one chunk is its member byte for byte;
// bytes past the room go to a spill and mean the chunk does not fit.
int finish(RawDeflate& stream, uint8_t* out, uInt room) {
  uint8_t spill;
  for (;;) {
    const bool full = stream->total_out >= room;
    stream->next_out = full ? &spill : out + stream->total_out;
    stream->avail_out = 1;
    const uLong before = stream->total_out;
    const int status = deflate(stream.get(), Z_FINISH);
    if (full && stream->total_out != before) return -1;
    if (status == Z_STREAM_END) return 0;
    if (status != Z_OK) return failure(status);
  }
}

}  // namespace

uint64_t chunkCount(uint64_t length) {
  return length == 0 ? 1 : (length + kChunkSize - 1) / kChunkSize;
}

uint64_t chunkStart(uint64_t k) { return k * kChunkSize; }

uint64_t chunkLength(uint64_t length, uint64_t k) {
  const uint64_t start = chunkStart(k);
  return start >= length ? 0 : std::min(kChunkSize, length - start);
}

uint64_t chunkRoomFor(uint64_t chunkBytes) {
  // gzipRoomFor covers deflate's bound, the sync marker and the closing
  // block; its wrapper allowance is margin here.
  return gzipRoomFor(chunkBytes);
}

int deflateChunk(uint8_t* out, uint64_t& capacity, const uint8_t* payload,
                 uint64_t length, uint64_t k) {
  const uInt room = clampToUInt(capacity);
  const uint64_t start = chunkStart(k);
  RawDeflate stream;
  const int started = stream.init();
  if (started != Z_OK) return failure(started);
  if (k > 0) {
    const uint64_t from = start - std::min<uint64_t>(start, kChunkDictionary);
    const int primed = deflateSetDictionary(stream.get(), payload + from,
                                            static_cast<uInt>(start - from));
    if (primed != Z_OK) return failure(primed);
  }
  stream->next_in = const_cast<Bytef*>(payload + start);
  stream->avail_in = static_cast<uInt>(chunkLength(length, k));
  stream->next_out = out;
  stream->avail_out = room;
  const int flushed = deflate(stream.get(), Z_SYNC_FLUSH);
  if (flushed != Z_OK) return failure(flushed);
  // Room left after a sync flush means all of the chunk went in.
  if (stream->avail_in != 0 || stream->avail_out == 0) return -1;
  if (k + 1 == chunkCount(length)) {
    const int finished = finish(stream, out, room);
    if (finished != 0) return finished;
  }
  capacity = stream->total_out;
  return 0;
}

void writeGzipHeader(uint8_t* out) {
  std::copy(kHeader, kHeader + kGzipHeaderSize, out);
}

uint32_t chunkCrc(const uint8_t* payload, uint64_t length, uint64_t k) {
  return static_cast<uint32_t>(
      crc32(crc32(0, Z_NULL, 0), payload + chunkStart(k),
            static_cast<uInt>(chunkLength(length, k))));
}

uint32_t combineCrc(uint32_t crc, uint32_t chunk, uint64_t chunkBytes) {
  return static_cast<uint32_t>(
      crc32_combine(crc, chunk, static_cast<z_off_t>(chunkBytes)));
}

void writeTrailer(uint8_t* out, uint32_t crc, uint64_t length) {
  storeLittle32(out, crc);
  storeLittle32(out + 4, static_cast<uint32_t>(length));
}

void writeChunkedTrailer(uint8_t* out, const uint8_t* payload,
                         uint64_t length) {
  uint32_t crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
  for (uint64_t k = 0; k < chunkCount(length); ++k) {
    crc = combineCrc(crc, chunkCrc(payload, length, k), chunkLength(length, k));
  }
  writeTrailer(out, crc, length);
}

int gzipChunked(uint8_t* out, uint64_t& capacity, const uint8_t* in,
                uint64_t inLength, InputMeter* meter) {
  if (capacity < kGzipHeaderSize + kGzipTrailerSize) return -1;
  writeGzipHeader(out);
  uint64_t used = kGzipHeaderSize;
  for (uint64_t k = 0; k < chunkCount(inLength); ++k) {
    uint64_t room = capacity - kGzipTrailerSize - used;
    const int status = deflateChunk(out + used, room, in, inLength, k);
    if (status != 0) return status;
    used += room;
    if (meter != nullptr) meter->consumed(chunkLength(inLength, k));
  }
  writeChunkedTrailer(out + used, in, inLength);
  capacity = used + kGzipTrailerSize;
  return 0;
}
