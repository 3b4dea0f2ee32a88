// Reading a root directory: where a volume descriptor places it, its
// blocks, and the entries they list; and what a walk writes back into it.
// The walk over the primary root and the pass over the supplementary trees
// both read through here.
#ifndef SIEVEDISC_IMAGE_ROOT_DIRECTORY_H_
#define SIEVEDISC_IMAGE_ROOT_DIRECTORY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/directory_record.h"
#include "image/file_result.h"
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

// One named entry of a root directory block, and what the walk does with
// it beyond listing it.
struct DirectoryEntry {
  enum class Kind {
    kListed,     // only listed
    kRewritten,  // a file the walk works on (isFileToRewrite)
    kSection,    // such a file, but one section of a file in several extents
  };
  Kind kind;
  uint32_t recordOffset;  // in its block
  std::string shown;      // the identifier as stored, up to a zero byte
  std::string name;       // the same, upper-cased, for messages
  uint32_t size;          // the recorded length
  uint32_t extentBlock;
};

// The named entries of one block, in record order; `sections` follows the
// walk's order across blocks.  Nothing here depends on the lengths stored
// into earlier entries.
std::vector<DirectoryEntry> namedEntries(uint8_t* block, uint32_t blockSize,
                                         ExtentSections& sections);

// Reports that a directory block, or the descriptor, could not be read.
void reportImageReadError(MessageSink& sink);

// Reports "Can not open ISO image", and why to the user, for the image
// shown as `shownPath`.
void reportCannotOpen(const char* shownPath, const std::string& why,
                      MessageSink& sink);

// Why a write of `length` bytes at `offset` of `image` came up short, for
// the user: `what` it was, where, and the system's words when known.
std::string writeFailureReason(const std::string& what, uint64_t offset,
                               uint64_t length, ImageFile& image);

// Why a read of `length` bytes at `offset` of `image` came up short, for
// the user: `what` it was, where, and whether the image ends before them
// (cut short) or not (a damaged file or medium).
std::string readFailureReason(const std::string& what, uint64_t offset,
                              uint64_t length, ImageFile& image);

// Writes a directory block back at byte `offset`, and reports a write that
// comes up short; returns whether it was written whole.
bool writeBackBlock(ImageFile& image, uint64_t offset, const uint8_t* block,
                    uint32_t blockSize, MessageSink& sink);

// Reports the entry's listing line and, for a section of a file in several
// extents, that it is left as it is.
void reportEntry(const DirectoryEntry& entry, MessageSink& sink);

// Stores what the work on the entry's file left (FileResult) in its record,
// in both byte orders.
void storeLength(uint8_t* block, const DirectoryEntry& entry,
                 const FileResult& result);

#endif  // SIEVEDISC_IMAGE_ROOT_DIRECTORY_H_
