// What the walk reads from the image's root directory, shared by the walk
// that handles one file at a time and the one that runs files side by side.
#ifndef SIEVEDISC_IMAGE_ROOT_DIRECTORY_H_
#define SIEVEDISC_IMAGE_ROOT_DIRECTORY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/directory_record.h"
#include "platform/file.h"
#include "util/message_sink.h"

struct RootDirectory {
  uint32_t blockSize;
  uint32_t extent;
  uint32_t blockCount;  // whole blocks only

  uint64_t blockPosition(uint32_t k) const {
    return (static_cast<uint64_t>(extent) + k) * blockSize;
  }
  // Where a file whose extent starts at `extentBlock` begins.
  uint64_t fileOffset(uint32_t extentBlock) const {
    return uint64_t{extentBlock} * blockSize;
  }
};

// Reads the volume descriptor.  False, after reporting it to `sink`, when
// it cannot be read whole or gives a block size the walk cannot hold.
bool readRootDirectory(ImageFile& image, RootDirectory* root,
                       MessageSink& sink);

// One named entry of a root directory block, and what the walk does with
// it beyond listing it.
struct DirectoryEntry {
  enum class Kind {
    kListed,     // only listed
    kRewritten,  // a file (not a directory) whose name contains ".GZ"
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

// Writes a directory block back at `position`, and reports a write that
// comes up short.
void writeBackBlock(ImageFile& image, uint64_t position, const uint8_t* block,
                    uint32_t blockSize, MessageSink& sink);

// Reports the entry's listing line and, for a section of a file in several
// extents, that it is left as it is.
void reportEntry(const DirectoryEntry& entry, MessageSink& sink);

// Stores the length a rewrite returned (0 for a failure) in the entry's
// record, in both byte orders; a file whose bytes could not be read
// (kRewriteReadFailed) keeps its record as it was.
void storeLength(uint8_t* block, const DirectoryEntry& entry, int64_t length);

#endif  // SIEVEDISC_IMAGE_ROOT_DIRECTORY_H_
