// Reading a root directory: where a volume descriptor places it, its
// blocks, and the entries they list.  The walk over the primary root and
// the pass over the supplementary trees both read through here.
#ifndef SIEVEDISC_IMAGE_ISO9660_ROOT_DIRECTORY_H_
#define SIEVEDISC_IMAGE_ISO9660_ROOT_DIRECTORY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/iso9660/directory_record.h"
#include "image/iso9660/iso_format.h"
#include "platform/file.h"
#include "util/message_sink.h"

struct RootDirectory {
  uint32_t blockSize;
  uint32_t extent;
  uint32_t blockCount;  // whole blocks only

  // The byte offset of the root's block `k`.
  uint64_t blockOffset(uint32_t k) const {
    return (static_cast<uint64_t>(extent) + k) * blockSize;
  }
  // The byte offset of a file whose extent starts at `extentBlock`.
  uint64_t fileOffset(uint32_t extentBlock) const {
    return extentOffset(extentBlock, blockSize);
  }
};

// Whether a walk can hold blocks of `blockSize` bytes (a size of 0 would
// count no blocks at all).
bool blockSizeFits(uint32_t blockSize);

// The root a primary or supplementary volume descriptor (kDescriptorSize
// bytes) places; no blocks when its block size does not fit.
RootDirectory rootDirectoryOf(const uint8_t* descriptor);

// Reads the primary volume descriptor.  False, after reporting it to
// `sink`, when it cannot be read whole or gives a block size the walk
// cannot hold.
bool readRootDirectory(ImageFile& image, RootDirectory* root,
                       MessageSink& sink);

enum class BlockRead {
  kEntries,    // read whole; its records follow
  kEnd,        // it starts with 0: the walk ends before it
  kReadError,  // it could not be read whole
};

// Reads block `k` of `root` into `block` (root.blockSize bytes).
BlockRead readDirectoryBlock(ImageFile& image, const RootDirectory& root,
                             uint32_t k, uint8_t* block);

// Hands each block of `tree` to visit(block, offset) in walk order, up to
// a block that starts with 0.  False when a block cannot be read.
template <typename Visit>
bool forEachTreeBlock(ImageFile& image, const RootDirectory& tree,
                      Visit&& visit) {
  uint8_t block[kMaxBlockSize];
  for (uint32_t k = 0; k < tree.blockCount; ++k) {
    switch (readDirectoryBlock(image, tree, k, block)) {
      case BlockRead::kReadError:
        return false;
      case BlockRead::kEnd:
        return true;
      case BlockRead::kEntries:
        visit(block, tree.blockOffset(k));
        break;
    }
  }
  return true;
}

// One named entry of a root directory block, and what the walk does with
// it beyond listing it.
struct DirectoryEntry {
  enum class Kind {
    kListed,     // only listed
    kRewritten,  // a file the walk works on (isFileToRewrite)
    kSection,    // such a file, but one section of a file in several extents
    kEmpty,      // such a file, but recorded with length 0: nothing to thin
  };
  Kind kind;
  uint32_t recordOffset;  // in its block
  std::string shown;      // the identifier as stored, up to a zero byte
  std::string name;       // the same, upper-cased, for messages
  uint32_t size;          // the recorded length
  uint32_t extentBlock;
  bool firstSection = false;  // a kSection that starts its file
};

// The named entries of one block, in record order; `sections` follows the
// walk's order across blocks.  Nothing here depends on the lengths stored
// into earlier entries.
std::vector<DirectoryEntry> namedEntries(uint8_t* block, uint32_t blockSize,
                                         ExtentSections& sections);

#endif  // SIEVEDISC_IMAGE_ISO9660_ROOT_DIRECTORY_H_
