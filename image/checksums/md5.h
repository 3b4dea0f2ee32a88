// MD5 message digests (RFC 1321), fed in pieces: the checksums some disc
// images carry are MD5 sums of ranges of their blocks, and of their text.
#ifndef SIEVEDISC_IMAGE_CHECKSUMS_MD5_H_
#define SIEVEDISC_IMAGE_CHECKSUMS_MD5_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Md5Digest = std::array<uint8_t, 16>;

// One digest in the making.  Copyable, so that the digest of a prefix can
// be taken while the whole goes on.
class Md5 {
 public:
  Md5() { reset(); }
  // Starts over, as a new object would.
  void reset();
  void update(const void* data, size_t length);
  // The digest of everything fed since the start; the object is spent
  // afterwards (reset() makes it usable again).
  Md5Digest final();

 private:
  void transform(const uint8_t* block);

  uint32_t state_[4];
  uint64_t length_;      // bytes fed so far
  uint8_t pending_[64];  // bytes of the block not yet complete
};

// The digest of `length` bytes at `data`.
Md5Digest md5Of(const void* data, size_t length);

// The digest as 32 lower-case hex digits.
std::string md5Hex(const Md5Digest& digest);

// Reads 32 hex digits (either case) at `text`; false when any is not one.
bool parseMd5Hex(const char* text, Md5Digest* digest);

#endif  // SIEVEDISC_IMAGE_CHECKSUMS_MD5_H_
