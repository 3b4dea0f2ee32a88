// Finding a UDF volume beside the ISO 9660 one, and reading what the bridge
// needs of it: its partitions, the file entries its root directory lists.
// Only reads the image.
#ifndef SIEVEDISC_IMAGE_UDF_UDF_VOLUME_H_
#define SIEVEDISC_IMAGE_UDF_UDF_VOLUME_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

// A logical block of a partition (lb_addr).
struct UdfAddress {
  uint32_t block;
  uint16_t partition;  // the index of its partition map
};

struct UdfPartition {
  uint32_t start;   // its first sector in the image
  uint32_t length;  // in blocks
};

struct UdfVolume {
  std::vector<UdfPartition> partitions;  // by partition map index
  UdfAddress root;                       // the root directory's entry

  // The image sector of `address`, when it and the `blocks` - 1 blocks
  // after it lie within its partition and below sector 2^32.
  bool sectorOf(UdfAddress address, uint32_t blocks, uint32_t* sector) const;
};

enum class UdfFound {
  kNone,    // no recognition sequence names a UDF volume
  kVolume,  // `volume` holds it
  // There is one, but the bridge leaves it alone: `why` says why, for the
  // user (a partition map other than type 1, blocks of another size, a
  // descriptor that does not parse or cannot be read).
  kLeftAlone,
};

UdfFound findUdfVolume(ImageFile& image, UdfVolume* volume, std::string* why);

// A file entry or an extended file entry, as its fixed fields say.
struct UdfEntry {
  bool extended;
  uint8_t fileType;
  uint16_t adType;  // how the data is described (the ICB flags' bits 0-2)
  uint64_t informationLength;
  uint32_t adsOffset;  // where the allocation descriptors start in the block
  uint32_t adsLength;
};

// Reads the entry at `address` into `block` (kUdfBlockSize bytes) and
// `entry`, and its byte offset in the image into `offset`.  False when it
// cannot be read, is no file entry, its tag does not hold, or its
// descriptors do not fit in the block.
bool readUdfEntry(ImageFile& image, const UdfVolume& volume, UdfAddress address,
                  uint8_t* block, uint64_t* offset, UdfEntry* entry);

// How far the file set's tree is followed before it is left as a whole.
struct UdfTreeLimits {
  uint32_t depth = 255;
  uint32_t directories = 1u << 16;
  uint64_t names = uint64_t{1} << 20;
  uint64_t bytes = uint64_t{256} << 20;  // of directory data, all together
};

struct UdfTreeFile {
  UdfAddress entry;
  uint32_t directory;  // in UdfTree::directories
  std::string name;    // its first name
};

struct UdfTree {
  struct Directory {
    uint32_t parent;  // the root is its own
    std::string name;
  };
  std::vector<Directory> directories;
  // The entries of the files it lists (not directories, parents, deleted
  // names or streams' metadata), in walk order, each once however many
  // names it has.
  std::vector<UdfTreeFile> files;
  std::string left;  // why it is left as a whole; `files` is then empty
  std::vector<std::string> unread;  // directories below the root, and why

  // For the user: "/sub/data01.gz", its end only when very long.
  std::string pathOf(uint32_t directory, const std::string& name) const;
};

// Reads the whole tree from the root directory, breadth first, each
// directory once.  False when the root's entry or data does not parse or
// cannot be read.
bool readUdfTree(ImageFile& image, const UdfVolume& volume,
                 const UdfTreeLimits& limits, UdfTree* tree);

#endif  // SIEVEDISC_IMAGE_UDF_UDF_VOLUME_H_
