// Memory-to-memory gzip codec over zlib.
//
// Both operations take (out, capacity, in, inLength): `capacity` holds the
// room in `out` on entry and the number of bytes produced on return.
#ifndef SIEVEDISC_GZCODEC_GZCODEC_H_
#define SIEVEDISC_GZCODEC_GZCODEC_H_

#include <cstdint>

#include "util/input_meter.h"

// Expands every whole gzip or zlib member of `in`, laid end to end in `out`.
// Each member gets a fresh stream and exactly one inflate call into the room
// left; the first member that is cut short, damaged, needs a dictionary or
// does not fit ends the loop, and bytes after the last whole member are
// ignored.  On every path `capacity` becomes the bytes of the whole members
// decoded.  Returns 0 when they produced output (or when the input was used
// up by members with empty payloads), else -1 with `capacity` 0.  It is the
// expansion loop of gunzipAllMembers (gunzip_all.h) held to a room that
// never grows.
int gunzipMembers(uint8_t* out, uint32_t& capacity, const uint8_t* in,
                  uint32_t inLength);

// Compresses `in` into one gzip member at level 9 with the fixed flush
// sequence (one sync flush, then finishing calls of one byte of room each),
// so the bytes are exactly what zlib yields for that sequence.  Returns 0 and
// the member's length in `capacity`, or -1 with `capacity` unchanged when
// zlib fails or the member does not fit; nothing is ever written past
// `capacity` bytes of `out`.
int gzipBuffer(uint8_t* out, uint32_t& capacity, const uint8_t* in,
               uint32_t inLength);

constexpr int kGzipNoMemory = -2;

// gzipBuffer, but for one case: returns kGzipNoMemory, `capacity` unchanged,
// where the failure is zlib's lack of memory for its stream, so that a
// caller can tell a shortage that leaves the data as it was from data that
// cannot be compressed.  With a `meter`, the input goes in by pieces
// (kMeteredPiece bytes, no flush between them) and the meter hears of each
// as it is taken in: deflate's bytes are the same however its input
// arrives between two flushes.
int gzipBufferOrNoMemory(uint8_t* out, uint32_t& capacity, const uint8_t* in,
                         uint32_t inLength, InputMeter* meter = nullptr);

constexpr uint32_t kMeteredPiece = 1u << 20;

// Room in which gzipBuffer always has space for the member of `inLength`
// input bytes: deflate's own bound with the gzip wrapper, plus the
// sync-flush marker and the closing block.
uint64_t gzipRoomFor(uint64_t inLength);

#endif  // SIEVEDISC_GZCODEC_GZCODEC_H_
