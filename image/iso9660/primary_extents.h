// What the primary root says about each extent, after the walk: the rule
// by which the image's other views of a file (a supplementary tree, a UDF
// file set) take a rewritten file's new length.
#ifndef SIEVEDISC_IMAGE_ISO9660_PRIMARY_EXTENTS_H_
#define SIEVEDISC_IMAGE_ISO9660_PRIMARY_EXTENTS_H_

#include <cstdint>
#include <unordered_map>

#include "image/iso9660/iso_format.h"
#include "image/iso9660/root_directory.h"
#include "platform/file.h"

struct PrimaryExtent {
  // The records that name it.
  struct Names {
    uint32_t records = 0;
    bool rewritten = false;  // each a file the walk rewrites, all of one length
    uint32_t length = 0;     // that length
  };
  Names data;   // of a length other than 0
  Names empty;  // of length 0
};

// By the extent's first block.
using PrimaryExtents = std::unordered_map<uint32_t, PrimaryExtent>;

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

// Notes every record of the primary root as the image holds it now.
// Records the walk skips count too: an extent that a file the walk
// rewrites shares with anything else (another file, a directory, a
// section) is never taken as that file's.  False when a block cannot be
// read.
bool readPrimaryRoot(ImageFile& image, const RootDirectory& primary,
                     PrimaryExtents& extents);

// The length another view of the file at `extentBlock` takes: when the
// primary root records of a length other than 0 that name the extent (or,
// where none does, those of length 0) are all .GZ files the walk rewrites
// (not directories, not sections of a file in several extents: one file,
// or its hard links) and all record one length, that length.  False
// otherwise.
bool rewrittenLengthAt(const PrimaryExtents& extents, uint32_t extentBlock,
                       uint32_t* length);

#endif  // SIEVEDISC_IMAGE_ISO9660_PRIMARY_EXTENTS_H_
