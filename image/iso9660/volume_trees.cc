#include "image/iso9660/volume_trees.h"

#include <cstring>

#include "image/iso9660/iso_format.h"
#include "util/coding.h"

namespace {

bool isDescriptor(const uint8_t* descriptor) {
  return std::memcmp(descriptor + kDescriptorIdOffset, "CD001", 5) == 0;
}

bool isPrimary(const uint8_t* descriptor) {
  return descriptor[kDescriptorTypeOffset] == kPrimaryDescriptorType &&
         isDescriptor(descriptor);
}

VolumeTree::Kind supplementaryKind(const uint8_t* descriptor) {
  if (descriptor[kDescriptorVersionOffset] == kEnhancedDescriptorVersion) {
    return VolumeTree::Kind::kEnhanced;
  }
  const uint8_t* escapes = descriptor + kEscapeSequencesOffset;
  for (uint32_t i = 0; i + 2 < 32; ++i) {
    if (escapes[i] == '%' && escapes[i + 1] == '/' &&
        (escapes[i + 2] == '@' || escapes[i + 2] == 'C' ||
         escapes[i + 2] == 'E')) {
      return VolumeTree::Kind::kJoliet;
    }
  }
  return VolumeTree::Kind::kSupplementary;
}

// Its boot system identifier starts so.
bool isElTorito(const uint8_t* descriptor) {
  static const char kSystem[] = "EL TORITO ";
  return descriptor[kDescriptorTypeOffset] == kBootRecordType &&
         isDescriptor(descriptor) &&
         std::memcmp(descriptor + kBootSystemOffset, kSystem,
                     sizeof kSystem - 1) == 0;
}

// What a set of descriptors holds beyond its trees.
struct DescriptorSet {
  bool primary = false;      // its first is a primary volume descriptor
  uint32_t volumeSpace = 0;  // that one's volume space size
};

// The set of descriptors from sector `first`; its first is taken as the
// primary one whatever it holds, as the walk takes sector 16's, unless
// `onlyPrimary`: then a set that does not start with one adds nothing.
DescriptorSet readDescriptorSet(ImageFile& image, uint32_t first,
                                uint32_t session, bool onlyPrimary,
                                std::vector<VolumeTree>* trees,
                                BootRecord* boot) {
  uint8_t descriptor[kDescriptorSize];
  DescriptorSet set;
  for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
    const uint64_t offset = (uint64_t{first} + i) * kDescriptorSize;
    if (image.readAt(offset, descriptor, kDescriptorSize) != kDescriptorSize) {
      return set;
    }
    const uint8_t type = descriptor[kDescriptorTypeOffset];
    VolumeTree tree{VolumeTree::Kind::kPrimary, rootDirectoryOf(descriptor),
                    session, offset};
    if (i == 0) {
      set.primary = isPrimary(descriptor);
      set.volumeSpace = loadLittle32(descriptor + kVolumeSpaceSizeOffset);
      if (onlyPrimary && !set.primary) return set;
      if (blockSizeFits(tree.root.blockSize)) trees->push_back(tree);
      continue;
    }
    if (type == kDescriptorSetTerminatorType) return set;
    if (type == kSupplementaryDescriptorType) {
      tree.kind = supplementaryKind(descriptor);
      if (blockSizeFits(tree.root.blockSize)) trees->push_back(tree);
    } else if (boot != nullptr && !boot->present && isElTorito(descriptor)) {
      boot->present = true;
      boot->catalog = loadLittle32(descriptor + kBootCatalogOffset);
    }
  }
  return set;
}

// The sessions before the newest of an image grown session by session:
// each one's own descriptors, from the first at sector 32 on.  The newest
// is among them too; its trees are those at sector 16 again.
void readEarlierSessions(ImageFile& image, std::vector<VolumeTree>* trees) {
  uint64_t start = kSessionAlign;
  for (uint32_t n = 1; n <= kMaxSessions; ++n) {
    const DescriptorSet set = readDescriptorSet(
        image, static_cast<uint32_t>(start + 16), n, true, trees, nullptr);
    if (!set.primary || set.volumeSpace == 0) return;
    start = (start + set.volumeSpace + kSessionAlign - 1) / kSessionAlign *
            kSessionAlign;
    if (start + 16 + kMaxDescriptors >= (uint64_t{1} << 32)) return;
  }
}

}  // namespace

std::string treeLabel(const VolumeTree& tree) {
  const char* kind = "";
  switch (tree.kind) {
    case VolumeTree::Kind::kPrimary:
      kind = "primary tree";
      break;
    case VolumeTree::Kind::kJoliet:
      kind = "Joliet tree";
      break;
    case VolumeTree::Kind::kEnhanced:
      kind = "ISO 9660:1999 tree";
      break;
    case VolumeTree::Kind::kSupplementary:
      kind = "supplementary tree";
      break;
  }
  if (tree.session == 0) return std::string("the ") + kind;
  return "session " + std::to_string(tree.session) + "'s " + kind;
}

std::vector<VolumeTree> readVolumeTrees(ImageFile& image, BootRecord* boot) {
  std::vector<VolumeTree> trees;
  *boot = BootRecord();
  if (readDescriptorSet(image, 16, 0, false, &trees, boot).primary) {
    readEarlierSessions(image, &trees);
  }
  return trees;
}
