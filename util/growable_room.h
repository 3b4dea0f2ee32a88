// Room for bytes that its user may ask to enlarge: the expansion writes into
// it, and the buffers it is lent implement it.
#ifndef SIEVEDISC_UTIL_GROWABLE_ROOM_H_
#define SIEVEDISC_UTIL_GROWABLE_ROOM_H_

#include <cstdint>

// Whoever writes into the room does so only through data() and never keeps
// the pointer across a call of grow().
class GrowableRoom {
 public:
  virtual ~GrowableRoom() = default;
  virtual uint8_t* data() = 0;
  virtual uint64_t size() const = 0;
  // Makes the room at least `minimum` bytes and keeps its first `keep`
  // bytes.  False when the memory cannot be had; the room is then unchanged.
  virtual bool grow(uint64_t minimum, uint64_t keep) = 0;
};

#endif  // SIEVEDISC_UTIL_GROWABLE_ROOM_H_
