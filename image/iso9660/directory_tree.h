// Reading a whole directory tree of an ISO 9660 volume, every directory
// below its root, to find every record that names a given extent.  A
// hostile or damaged image may make a tree loop back on itself or claim
// more than any disc holds: each directory is read once, and the walk
// stops at bounds no real tree reaches.  Only reads the image.
#ifndef SIEVEDISC_IMAGE_ISO9660_DIRECTORY_TREE_H_
#define SIEVEDISC_IMAGE_ISO9660_DIRECTORY_TREE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "image/iso9660/root_directory.h"
#include "platform/file.h"

// How far the trees of an image are followed, all together (a hostile
// image may place many trees over the same blocks), before the one that
// reaches a bound is left as a whole; the depth is each tree's.
struct TreeLimits {
  uint32_t depth = 255;
  uint32_t directories = 1u << 16;
  uint64_t records = uint64_t{1} << 22;
  uint64_t blocks = uint64_t{1} << 18;  // of directory data
};

// What the trees read so far took of the limits.
struct TreeSpent {
  uint32_t directories = 0;
  uint64_t records = 0;
  uint64_t blocks = 0;
};

// A record of a file (not a directory) somewhere in the tree.
struct TreeFile {
  uint64_t blockOffset;   // of the directory block that holds it
  uint32_t blockSize;
  uint32_t recordOffset;  // in that block
  uint64_t start;         // the byte offset its extent starts at
  uint32_t length;        // as recorded
  std::string path;       // for the user: "/DIR1/FOO.GZ;1", its end only
                          // when very long
};

struct TreeRead {
  std::vector<TreeFile> files;  // those `wanted` took, in walk order
  // Why the tree is left as a whole (a bound reached); empty when it was
  // read.  `files` is then empty.
  std::string left;
  // Directories that could not be read, each with why; the rest of the
  // tree is read all the same.
  std::vector<std::string> unread;
};

// Reads the tree below `root` (whose blocks are root.blockCount), breadth
// first.  A directory whose extent is in `visited` already (read in this
// tree or another) is not read again; every one read is added, and what
// it takes to `spent`.  `ucs2`: the identifiers are UCS-2, big-endian
// (Joliet), shown as UTF-8.  Files are kept where wanted(start) holds.
// `quietRoot`: a block of the root that cannot be read is not one of
// `unread` (the walk over that root says so itself).
TreeRead readDirectoryTree(ImageFile& image, const RootDirectory& root,
                           bool ucs2,
                           const std::function<bool(uint64_t)>& wanted,
                           std::unordered_set<uint64_t>* visited,
                           TreeSpent* spent, bool quietRoot = false,
                           const TreeLimits& limits = TreeLimits());

// A record a tree names: of 34 bytes or more, with an identifier, and
// neither a directory's own entry nor its parent's.  (The walk lists only
// longer ones; a directory called "A" has a record of 34 bytes.)
bool isTreeEntry(const uint8_t* record);

// An identifier as stored, shown: as it is, or from UCS-2 to UTF-8.
std::string shownIdentifier(const std::string& stored, bool ucs2);

#endif  // SIEVEDISC_IMAGE_ISO9660_DIRECTORY_TREE_H_
