// What the walk reads from the image's root directory, shared by the walk
// that handles one file at a time and the one that runs files side by side.
#ifndef SIEVEDISC_IMAGE_ROOT_DIRECTORY_H_
#define SIEVEDISC_IMAGE_ROOT_DIRECTORY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

struct RootDirectory {
  uint32_t blockSize;
  uint32_t extent;
  uint32_t blockCount;  // whole blocks only

  uint64_t blockPosition(uint32_t k) const {
    return (static_cast<uint64_t>(extent) + k) * blockSize;
  }
};

// Reads the volume descriptor.  False, after reporting it, when it cannot
// be read whole or gives a block size the walk cannot hold.
bool readRootDirectory(ImageFile& image, RootDirectory* root);

// One named entry of a root directory block.
struct DirectoryEntry {
  uint32_t recordOffset;   // in its block
  std::string identifier;  // as stored, up to its first zero byte
  std::string name;        // upper-cased, for messages
  uint32_t size;           // the recorded length
  uint32_t extentBlock;
  bool rewritten;  // a file (not a directory) whose name contains ".GZ"
};

// The named entries of one block, in record order.  A later entry never
// depends on the length stored into an earlier one.
std::vector<DirectoryEntry> namedEntries(const uint8_t* block,
                                         uint32_t blockSize);

// The entry's listing line: "%s %d", identifier and recorded length.
std::string listingLine(const DirectoryEntry& entry);

// Stores the length a rewrite returned (0 for -1) in the entry's record, in
// both byte orders.
void storeLength(uint8_t* block, const DirectoryEntry& entry, int64_t length);

#endif  // SIEVEDISC_IMAGE_ROOT_DIRECTORY_H_
