#include "image/udf/udf_bridge.h"

#include <cstring>
#include <vector>

#include "image/iso9660/image_errors.h"
#include "image/iso9660/iso_format.h"
#include "image/iso9660/primary_extents.h"
#include "image/iso9660/root_directory.h"
#include "image/udf/udf_format.h"
#include "image/udf/udf_tag.h"
#include "image/udf/udf_volume.h"
#include "util/coding.h"

namespace {

// What both trees are read into before anything is followed.
struct Bridge {
  UdfVolume volume;
  PrimaryExtents extents;
  std::vector<UdfAddress> files;
};

// The primary root as the walk left it; its extents are sector numbers only
// when its blocks are of 2048 bytes, as the UDF volume's are.
bool readPrimary(ImageFile& image, PrimaryExtents* extents, std::string* why) {
  uint8_t descriptor[kDescriptorSize];
  *why = "the primary root cannot be read";
  if (image.readAt(kDescriptorOffset, descriptor, kDescriptorSize) !=
      kDescriptorSize) {
    return false;
  }
  const RootDirectory primary = rootDirectoryOf(descriptor);
  if (primary.blockSize != kUdfBlockSize) {
    *why = "the primary volume's blocks are not of 2048 bytes";
    return false;
  }
  return readPrimaryRoot(image, primary, *extents);
}

UdfBridgeView::Volume openBridge(ImageFile& image, Bridge* bridge,
                                 std::string* why) {
  switch (findUdfVolume(image, &bridge->volume, why)) {
    case UdfFound::kNone:
      return UdfBridgeView::Volume::kAbsent;
    case UdfFound::kLeftAlone:
      return UdfBridgeView::Volume::kLeftAlone;
    case UdfFound::kVolume:
      break;
  }
  if (!readPrimary(image, &bridge->extents, why)) {
    return UdfBridgeView::Volume::kLeftAlone;
  }
  if (!readUdfRootFiles(image, bridge->volume, &bridge->files)) {
    *why = "its root directory does not parse";
    return UdfBridgeView::Volume::kLeftAlone;
  }
  return UdfBridgeView::Volume::kFollowed;
}

// Where the data of a regular file described by one recorded extent starts
// (its sector) and the extent's length field; false for any other entry.
bool singleExtent(const Bridge& bridge, UdfAddress address,
                  const UdfEntry& entry, const uint8_t* block, uint32_t* sector,
                  uint32_t* lengthField) {
  if (entry.fileType != kRegularFileType) return false;
  // Producers give an empty file its neighbour's extent; a length of 0 is
  // never some other file's.
  if (entry.informationLength == 0) return false;
  const uint32_t adSize = entry.adType == kShortAds  ? kShortAdSize
                          : entry.adType == kLongAds ? kLongAdSize
                                                     : 0;
  if (adSize == 0 || entry.adsLength != adSize) return false;
  const uint8_t* ad = block + entry.adsOffset;
  *lengthField = loadLittle32(ad + kAdLengthOffset);
  if ((*lengthField >> kExtentTypeShift) != kRecordedExtent) return false;
  UdfAddress data = {loadLittle32(ad + kAdBlockOffset), address.partition};
  if (entry.adType == kLongAds) {
    data.partition = loadLittle16(ad + kAdPartitionOffset);
  }
  return bridge.volume.sectorOf(data, 1, sector);
}

// Gives the entry in `block` the new length `length`, its extent's type
// kept, and makes its tag whole again.  An extended entry's object size
// counts its streams too: it moves by as much as the information length.
// False, with nothing stored, when the entry's sizes cannot take it.
bool storeEntryLength(const UdfEntry& entry, uint32_t lengthField,
                      uint32_t length, uint8_t* block) {
  uint8_t* objectSize = block + kExtendedEntryObjectSizeOffset;
  const uint64_t streams =
      entry.extended ? loadLittle64(objectSize) - entry.informationLength : 0;
  if (length > kExtentLengthMask ||
      (entry.extended && loadLittle64(objectSize) < entry.informationLength)) {
    return false;
  }
  const uint64_t blocks =
      (uint64_t{length} + kUdfBlockSize - 1) / kUdfBlockSize;
  if (entry.extended) {
    storeLittle64(objectSize, streams + length);
    storeLittle64(block + kExtendedEntryBlocksOffset, blocks);
  } else {
    storeLittle64(block + kFileEntryBlocksOffset, blocks);
  }
  storeLittle64(block + kEntryInformationLengthOffset, length);
  storeLittle32(block + entry.adsOffset + kAdLengthOffset,
                (lengthField & kExtentTypeMask) | length);
  resealTag(block);
  return true;
}

enum class Follows {
  kNo,       // the entry does not take a length from the primary root
  kAlready,  // it does, and holds it
  kChanged,  // it does, and `block` now holds it
};

Follows followPrimary(const Bridge& bridge, UdfAddress address,
                      const UdfEntry& entry, uint8_t* block) {
  uint32_t sector = 0;
  uint32_t lengthField = 0;
  if (!singleExtent(bridge, address, entry, block, &sector, &lengthField)) {
    return Follows::kNo;
  }
  uint32_t length = 0;
  if (!rewrittenLengthAt(bridge.extents, sector, &length)) return Follows::kNo;
  // A run only ever shortens a file: an entry shorter than the primary
  // record is some other file that starts there, and must not be made to
  // reach over bytes that are not its own.
  if (length > entry.informationLength) return Follows::kNo;
  uint8_t before[kUdfBlockSize];
  std::memcpy(before, block, kUdfBlockSize);
  if (!storeEntryLength(entry, lengthField, length, block)) {
    return Follows::kNo;
  }
  const bool changed = std::memcmp(before, block, kUdfBlockSize) != 0;
  return changed ? Follows::kChanged : Follows::kAlready;
}

// Calls visit(follows, block, offset) for each file entry the root lists
// that can be read.
template <typename Visit>
void forEachRootEntry(ImageFile& image, const Bridge& bridge, Visit&& visit) {
  uint8_t block[kUdfBlockSize];
  for (const UdfAddress& address : bridge.files) {
    uint64_t offset = 0;
    UdfEntry entry;
    if (!readUdfEntry(image, bridge.volume, address, block, &offset, &entry)) {
      continue;
    }
    visit(followPrimary(bridge, address, entry, block), block, offset);
  }
}

}  // namespace

void updateUdfBridge(ImageFile& image, MessageSink& sink) {
  Bridge bridge;
  std::string why;
  if (openBridge(image, &bridge, &why) != UdfBridgeView::Volume::kFollowed) {
    return;
  }
  forEachRootEntry(image, bridge,
                   [&](Follows follows, const uint8_t* block, uint64_t offset) {
                     if (follows != Follows::kChanged) return;
                     writeBackBlock(image, offset, block, kUdfBlockSize, sink);
                   });
}

UdfBridgeView describeUdfBridge(ImageFile& image) {
  UdfBridgeView view;
  Bridge bridge;
  view.volume = openBridge(image, &bridge, &view.why);
  if (view.volume != UdfBridgeView::Volume::kFollowed) {
    if (view.volume == UdfBridgeView::Volume::kAbsent) view.why.clear();
    return view;
  }
  view.why.clear();
  view.rootFiles = static_cast<uint32_t>(bridge.files.size());
  forEachRootEntry(image, bridge,
                   [&](Follows follows, const uint8_t*, uint64_t) {
                     if (follows != Follows::kNo) ++view.followingFiles;
                   });
  return view;
}
