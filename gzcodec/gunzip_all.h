// Expansion of a whole compressed file into room that grows as needed.
#ifndef SIEVEDISC_GZCODEC_GUNZIP_ALL_H_
#define SIEVEDISC_GZCODEC_GUNZIP_ALL_H_

#include <cstdint>

#include "util/growable_room.h"

// The most a file may expand to in all: lengths are 32-bit on the disc.
constexpr uint64_t kMaxExpandedBytes = 0xFFFFFFFFu;

// Told how far an expansion has got while it goes, so that its data can be
// worked on before the whole file is expanded.
class ExpansionWatcher {
 public:
  virtual ~ExpansionWatcher() = default;
  // The room's first `produced` bytes hold expanded data.  Until the next
  // call the watcher may read them, and change them: the expansion only
  // ever writes after them.  Bytes of a member that turns out not to be
  // whole are among them too; the expansion's result then tells.
  virtual void expanded(uint64_t produced) = 0;
  // The room is about to move: the bytes so far go with it, but no one may
  // touch the old room from now on.
  virtual void roomMoves() = 0;
};

constexpr int kGunzipNoMemory = -2;
constexpr int kGunzipDataAfter = -3;

// Same member rules as gunzipMembers: each whole gzip or zlib member's
// payload follows the one before; a member cut short, damaged or needing a
// dictionary, or bytes that are no member, end the loop.  The room is
// grown whenever a member needs more, up to kMaxExpandedBytes in all (a
// member that would pass that limit ends the loop like one that is too
// large).  `produced` is set on every path, and `membersEnd`, when given,
// to the input bytes the whole members take.  Returns 0 when the whole
// members use the input up, or are followed by nothing but zero bytes
// (the padding the rewrite writes after its member), even when they hold
// nothing; kGunzipDataAfter when at least one whole member is followed by
// anything else, which the caller cannot expand and so must not lose; -1
// when there is no whole member at all; kGunzipNoMemory when the room
// could not grow or zlib could not get the memory for a stream.
// With a `watcher`, the data comes out a piece at a time, the watcher told
// after each; the bytes and the result are the same.
int gunzipAllMembers(GrowableRoom& out, uint32_t& produced, const uint8_t* in,
                     uint32_t inLength, uint32_t* membersEnd = nullptr,
                     ExpansionWatcher* watcher = nullptr);

#endif  // SIEVEDISC_GZCODEC_GUNZIP_ALL_H_
