// A gzip member whose payload is compressed in fixed chunks, each of which
// can be compressed apart from the others (on another core), while the
// member's bytes stay the same whoever compresses which chunk.
//
// The member: the 10-byte header gzipBuffer writes; then, for each chunk k
// of kChunkSize payload bytes (the last may be shorter, and an empty
// payload is one empty chunk), raw deflate at level 9 (window bits -15,
// memory level 8, default strategy) primed with the kChunkDictionary
// payload bytes before the chunk (none for the first), given the chunk and
// ended with a sync flush, the last chunk then finished; then the CRC-32 of
// the whole payload and its length mod 2^32, both little-endian.  A payload
// of at most one chunk gives exactly gzipBuffer's member.
#ifndef SIEVEDISC_GZCODEC_CHUNKED_MEMBER_H_
#define SIEVEDISC_GZCODEC_CHUNKED_MEMBER_H_

#include <cstdint>

#include "util/input_meter.h"

constexpr uint64_t kChunkSize = 131072;
constexpr uint32_t kChunkDictionary = 32768;
constexpr uint32_t kGzipHeaderSize = 10;
constexpr uint32_t kGzipTrailerSize = 8;

// How many chunks a payload of `length` bytes is cut into: at least one.
uint64_t chunkCount(uint64_t length);

// The bytes of `payload` (`length` in all) that chunk `k` holds.
uint64_t chunkStart(uint64_t k);
uint64_t chunkLength(uint64_t length, uint64_t k);

// Room in which deflateChunk always has space for a chunk of `chunkBytes`.
uint64_t chunkRoomFor(uint64_t chunkBytes);

// Compresses chunk `k` of the `length`-byte `payload` into `out`, as the
// member above holds it; `capacity` is the room in `out` on entry and the
// chunk's compressed length on return.  Reads only the chunk and the
// dictionary before it, so chunks may be compressed on several threads at
// once.  Returns 0; -1 when zlib fails or the chunk does not fit, or
// kGzipNoMemory (gzcodec.h) when zlib had no memory for its stream, both
// with `capacity` unchanged.
int deflateChunk(uint8_t* out, uint64_t& capacity, const uint8_t* payload,
                 uint64_t length, uint64_t k);

// Writes the member's header (kGzipHeaderSize bytes) to `out`.
void writeGzipHeader(uint8_t* out);

// The CRC-32 of chunk `k` of the `length`-byte `payload`, and the CRC-32
// of the bytes so far (`crc`) followed by a chunk of `chunkBytes` whose own
// CRC-32 is `chunk`: the chunks' CRCs are made where the chunks are
// compressed and combined in order.
uint32_t chunkCrc(const uint8_t* payload, uint64_t length, uint64_t k);
uint32_t combineCrc(uint32_t crc, uint32_t chunk, uint64_t chunkBytes);

// Writes the member's trailer (kGzipTrailerSize bytes): the payload's
// CRC-32 and its length mod 2^32.
void writeTrailer(uint8_t* out, uint32_t crc, uint64_t length);

// Writes the trailer for the `length` bytes at `payload`, their CRC-32
// combined from the chunks' in order.
void writeChunkedTrailer(uint8_t* out, const uint8_t* payload, uint64_t length);

// The whole member, its chunks compressed one after another: the same
// bytes as any spread of its chunks over threads.  (out, capacity, in,
// inLength) as gzipBuffer takes them; returns 0, -1 or kGzipNoMemory.  A
// `meter` hears of each chunk once it is compressed.
int gzipChunked(uint8_t* out, uint64_t& capacity, const uint8_t* in,
                uint64_t inLength, InputMeter* meter = nullptr);

#endif  // SIEVEDISC_GZCODEC_CHUNKED_MEMBER_H_
