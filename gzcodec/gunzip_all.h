// Expansion of a whole compressed file into room that grows as needed.
#ifndef SIEVEDISC_GZCODEC_GUNZIP_ALL_H_
#define SIEVEDISC_GZCODEC_GUNZIP_ALL_H_

#include <cstdint>

#include "util/growable_room.h"

// The most a file may expand to in all: lengths are 32-bit on the disc.
constexpr uint64_t kMaxExpandedBytes = 0xFFFFFFFFu;

constexpr int kGunzipNoMemory = -2;

// Same member rules as gunzipMembers: each whole gzip or zlib member's
// payload follows the one before; a member cut short, damaged or needing a
// dictionary, or bytes that are no member, end the loop and the whole
// members before them are kept.  The only difference is the room: it is
// grown whenever a member needs more, up to kMaxExpandedBytes in all (a
// member that would pass that limit ends the loop like one that is too
// large).  `produced` is set on every path.  Returns 0 or -1 as
// gunzipMembers does, but for one case: nothing but zero bytes after at
// least one whole member is a clean end even when the members were empty
// (the padding the rewrite writes after its member).  Returns
// kGunzipNoMemory when the room could not grow or zlib could not get the
// memory for a stream.
int gunzipAllMembers(GrowableRoom& out, uint32_t& produced, const uint8_t* in,
                     uint32_t inLength);

#endif  // SIEVEDISC_GZCODEC_GUNZIP_ALL_H_
