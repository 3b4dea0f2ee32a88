// The directory trees an image holds: the primary one and every
// supplementary or enhanced one its descriptors place, and those of the
// earlier sessions of an image that was written to more than once.
#ifndef SIEVEDISC_IMAGE_ISO9660_VOLUME_TREES_H_
#define SIEVEDISC_IMAGE_ISO9660_VOLUME_TREES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/iso9660/root_directory.h"
#include "platform/file.h"

struct VolumeTree {
  enum class Kind {
    kPrimary,
    kJoliet,         // a supplementary one with Joliet's escape sequences
    kEnhanced,       // ISO 9660:1999's
    kSupplementary,  // any other
  };
  Kind kind;
  RootDirectory root;
  // 0: placed by the descriptors at sector 16; n: by those of the image's
  // n-th session, an earlier one.
  uint32_t session;
  // Where the descriptor lies in the image.
  uint64_t descriptorOffset;

  bool ucs2() const { return kind == Kind::kJoliet; }
};

// For the user: "the Joliet tree", "session 1's primary tree".
std::string treeLabel(const VolumeTree& tree);

// An El Torito boot record among the descriptors at sector 16, when there
// is one: the sector of its boot catalog.
struct BootRecord {
  bool present = false;
  uint32_t catalog = 0;
};

// The descriptors from sector 16 up to the set terminator (at most
// kMaxDescriptors; one that cannot be read ends them as a terminator
// would), then, where sector 16's set is a copy of the newest session's
// and the first session's own set is at sector 48 (an image grown
// session by session: each one starts at a multiple of 32 sectors after
// the one before), every earlier session's.  Trees whose block size the
// walk cannot hold are not listed.
std::vector<VolumeTree> readVolumeTrees(ImageFile& image, BootRecord* boot);

#endif  // SIEVEDISC_IMAGE_ISO9660_VOLUME_TREES_H_
