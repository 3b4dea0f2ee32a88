// A second, plain telling of what one run does to an image, written
// straight from the rules and with zlib called directly: the oracle that
// fault injection, the crash-and-rerun test and the image fuzzer compare the
// real walk against, as they need a replay of any image.  It works on a copy
// of the image bytes and follows the same ImageFaults the fake image file
// does.
#ifndef SIEVEDISC_TESTS_IMAGE_MODEL_H_
#define SIEVEDISC_TESTS_IMAGE_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fake_image_file.h"

namespace testfix {

using Bytes = std::vector<uint8_t>;

// How a run makes its new members: as one zlib stream at level 9 (the
// default), in chunks (--chunked), or by libdeflate at `level` (--level).
// A bool stands for `chunked`.
struct Members {
  Members(bool inChunks = false) : chunked(inChunks) {}  // NOLINT: a bool is
                                                          // the common case
  static Members atLevel(int level) {
    Members members;
    members.level = level;
    return members;
  }
  bool chunked = false;
  int level = 0;  // 1 to 12: libdeflate's; 0: zlib's
};

struct ModelRun {
  int result;
  Bytes image;
  std::string console;
  int reads;
  int writes;
};

// Each new member is made as `members` says.
ModelRun modelRun(const Bytes& image, int32_t maxFrequency,
                  const ImageFaults& faults = ImageFaults(),
                  Members members = Members());

// A root entry the walk hands to the rewrite, as the untouched image shows
// it.
struct ModelFile {
  uint64_t recordOffset;
  uint64_t dataOffset;
  uint32_t size;
};

// The files a run would rewrite, and whether any of them overlaps a root
// directory block or a volume descriptor the run reads, or another such
// file: in such a tangled
// image one file's new bytes change what the walk or another file sees
// later, and only the weaker promises hold.
std::vector<ModelFile> modelRewrittenFiles(const Bytes& image);

// A record of another tree (or an El Torito boot entry) that names the
// extent of a file the run rewrites, with the length that file records:
// it takes the file's new length.
struct ModelFollower {
  uint64_t recordOffset;  // a boot entry's, when `boot`
  bool boot;
  ModelFile file;  // its data
};
std::vector<ModelFollower> modelFollowers(const Bytes& image);
bool modelIsTangled(const Bytes& image);

// Checks what a run (perhaps a faulty or interrupted one) may have done to
// an untangled image: its length is the same; no byte changed but the
// length fields of the files it rewrites and of their other names, and
// those files' bytes; each other name has its old length or the one its
// file ends with, both halves alike; and each
// such file is its new member then zeros (recorded length: the member's),
// all zeros (length 0), or untouched (length 0, or its old length; one
// that runs past the image's end keeps its record as it was).
// Returns "" when all holds, else what does not.
// With `partialWrites`, a write that came up short may also have left a
// file part new, part old, with length 0.  New members are made as
// `members` says.
std::string checkOutcomes(const Bytes& before, const Bytes& after,
                          int32_t maxFrequency, bool partialWrites = false,
                          Members members = Members());

// The records of `payload` the sieve keeps at `maxFrequency`.
Bytes modelKeptRecords(const Bytes& payload, int32_t maxFrequency);

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_IMAGE_MODEL_H_
