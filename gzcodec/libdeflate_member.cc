#include "gzcodec/libdeflate_member.h"

#include <libdeflate.h>

#include <cstdlib>
#include <mutex>

#include "gzcodec/gzcodec.h"

namespace {

// libdeflate's allocator is one for the whole process: while a measurement
// has it counting, no compressor is made elsewhere.
std::mutex& allocatorLock() {
  static std::mutex lock;
  return lock;
}

uint64_t counted = 0;  // with allocatorLock held

void* countingMalloc(size_t length) {
  counted += length;
  return std::malloc(length);
}

}  // namespace

LibdeflateCompressor::~LibdeflateCompressor() {
  libdeflate_free_compressor(compressor_);
}

int LibdeflateCompressor::compress(uint8_t* out, uint64_t& capacity,
                                   const uint8_t* in, uint64_t inLength) {
  // A compressor that could not be had is asked for again with the next
  // member: the memory may be there by then.
  if (compressor_ == nullptr) {
    {
      std::lock_guard<std::mutex> hold(allocatorLock());
      compressor_ = libdeflate_alloc_compressor(level_);
    }
    if (compressor_ == nullptr) return kGzipNoMemory;
  }
  const size_t length =
      libdeflate_gzip_compress(compressor_, in, inLength, out, capacity);
  if (length == 0) return -1;
  capacity = length;
  return 0;
}

uint64_t libdeflateCompressorBytes(int level) {
  if (level < kMinLibdeflateLevel || level > kMaxLibdeflateLevel) return 0;
  std::lock_guard<std::mutex> hold(allocatorLock());
  static uint64_t measured[kMaxLibdeflateLevel + 1] = {};
  if (measured[level] == 0) {
    counted = 0;
    libdeflate_set_memory_allocator(countingMalloc, std::free);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    libdeflate_set_memory_allocator(std::malloc, std::free);
    if (compressor != nullptr) measured[level] = counted;
    libdeflate_free_compressor(compressor);
  }
  return measured[level];
}

uint64_t libdeflateRoomFor(uint64_t inLength) {
  // Without a compressor the bound holds for every level.
  return libdeflate_gzip_compress_bound(nullptr, inLength);
}

const char* libdeflateVersion() { return LIBDEFLATE_VERSION_STRING; }
