#include "gzcodec/libdeflate_member.h"

#include <libdeflate.h>

#include "gzcodec/gzcodec.h"

LibdeflateCompressor::~LibdeflateCompressor() {
  libdeflate_free_compressor(compressor_);
}

int LibdeflateCompressor::compress(uint8_t* out, uint64_t& capacity,
                                   const uint8_t* in, uint64_t inLength) {
  // A compressor that could not be had is asked for again with the next
  // member: the memory may be there by then.
  if (compressor_ == nullptr) {
    compressor_ = libdeflate_alloc_compressor(level_);
    if (compressor_ == nullptr) return kGzipNoMemory;
  }
  const size_t length =
      libdeflate_gzip_compress(compressor_, in, inLength, out, capacity);
  if (length == 0) return -1;
  capacity = length;
  return 0;
}

uint64_t libdeflateRoomFor(uint64_t inLength) {
  // Without a compressor the bound holds for every level.
  return libdeflate_gzip_compress_bound(nullptr, inLength);
}

const char* libdeflateVersion() { return LIBDEFLATE_VERSION_STRING; }
