// The member --level N makes, made here by libdeflate directly: what the
// model and the tests hold the run's libdeflate members against.
#ifndef SIEVEDISC_TESTS_LIBDEFLATE_FIXTURES_H_
#define SIEVEDISC_TESTS_LIBDEFLATE_FIXTURES_H_

#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace testfix {

inline std::vector<uint8_t> referenceLibdeflateMember(
    const std::vector<uint8_t>& in, int level) {
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>
      compressor(libdeflate_alloc_compressor(level),
                 libdeflate_free_compressor);
  if (compressor == nullptr) {
    throw std::runtime_error("libdeflate_alloc_compressor");
  }
  std::vector<uint8_t> out(
      libdeflate_gzip_compress_bound(compressor.get(), in.size()));
  const size_t length = libdeflate_gzip_compress(
      compressor.get(), in.data(), in.size(), out.data(), out.size());
  if (length == 0) throw std::runtime_error("libdeflate_gzip_compress");
  out.resize(length);
  return out;
}

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_LIBDEFLATE_FIXTURES_H_
