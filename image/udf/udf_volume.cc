/*
 * Finds a UDF volume in an image and walks its directories down to the entries of its files.
 * findUdfVolume goes from the recognition sequence through the anchor, volume descriptors and
 * partition maps to the file set, filling the UdfVolume that sectorOf uses to turn addresses into
 * sectors. readUdfEntry and readUdfTree need a volume filled that way. A tagged descriptor must
 * name the place it was read from before its other fields are used.
 */
#include "image/udf/udf_volume.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "image/udf/udf_format.h"
#include "image/udf/udf_tag.h"
#include "util/coding.h"
#include "util/text.h"

namespace {

uint64_t sectorOffset(uint32_t sector) {
  return uint64_t{sector} * kUdfBlockSize;
}

bool readSector(ImageFile& image, uint32_t sector, uint8_t* block) {
  return image.readAt(sectorOffset(sector), block, kUdfBlockSize) ==
         kUdfBlockSize;
}

// The partition here is an index into the logical volume's maps, and so into
// UdfVolume::partitions, not a partition descriptor's number.
UdfAddress longAdAddress(const uint8_t* ad) {
  return {loadLittle32(ad + kAdBlockOffset),
          loadLittle16(ad + kAdPartitionOffset)};
}

// --- recognition -----------------------------------------------------------

bool identifierIs(const uint8_t* id, const char* expected) {
  return std::memcmp(id, expected, kRecognitionIdSize) == 0;
}

// Whether the recognition sequence holds an NSR descriptor between a BEA01
// and its TEA01: the mark of a UDF volume.
bool udfRecognised(ImageFile& image) {
  bool extended = false;
  bool nsr = false;
  for (uint32_t i = 0; i < kRecognitionMaxSectors; ++i) {
    uint8_t id[kRecognitionIdSize];
    const uint64_t at =
        sectorOffset(kRecognitionFirstSector + i) + kRecognitionIdOffset;
    if (image.readAt(at, id, sizeof id) != sizeof id) return false;
    if (identifierIs(id, "BEA01")) {
      extended = true;
    } else if (identifierIs(id, "NSR02") || identifierIs(id, "NSR03")) {
      // An NSR identifier counts only after a BEA01: CD001, NSR02, TEA01 is no UDF volume, but
      // CD001, BEA01, NSR02, TEA01 is.
      nsr = nsr || extended;
    } else if (identifierIs(id, "TEA01")) {
      if (extended && nsr) return true;
      extended = false;
    } else if (!identifierIs(id, "CD001") && !identifierIs(id, "BOOT2") &&
               !identifierIs(id, "CDW02")) {
      return false;
    }
  }
  return false;
}

// --- volume descriptor sequence ---------------------------------------------

struct Sequence {
  std::map<uint16_t, UdfPartition> partitions;  // by partition number
  bool haveLogicalVolume = false;
  // Holds nothing until haveLogicalVolume is true, so test that before reading it.
  uint8_t logicalVolume[kUdfBlockSize];
};

// The byte length is cut to whole sectors and capped at 64: 32768 bytes give 16, and fewer than
// 2048 give 0, an empty sequence.
bool readAnchor(ImageFile& image, uint32_t* first, uint32_t* sectors) {
  uint8_t anchor[kUdfBlockSize];
  if (!readSector(image, kAnchorSector, anchor)) return false;
  if (tagId(anchor) != kAnchorTag ||
      !tagHolds(anchor, kUdfBlockSize, kAnchorSector)) {
    return false;
  }
  *first = loadLittle32(anchor + kAnchorMainSectorOffset);
  *sectors =
      std::min(loadLittle32(anchor + kAnchorMainLengthOffset) / kUdfBlockSize,
               kMaxSequenceSectors);
  return true;
}

// Later descriptors of a kind prevail over earlier ones, as a rewritten
// sequence leaves them.
void readSequence(ImageFile& image, uint32_t first, uint32_t sectors,
                  Sequence* sequence) {
  // Keeps first + k from wrapping to a low sector, since both the read and the tag location check
  // use that sum.
  if (first > UINT32_MAX - sectors) return;
  uint8_t block[kUdfBlockSize];
  for (uint32_t k = 0; k < sectors; ++k) {
    if (!readSector(image, first + k, block)) return;
    if (!tagHolds(block, kUdfBlockSize, first + k)) return;
    switch (tagId(block)) {
      case kTerminatingTag:
        return;
      case kPartitionTag:
        sequence->partitions[loadLittle16(block + kPartitionNumberOffset)] = {
            loadLittle32(block + kPartitionStartOffset),
            loadLittle32(block + kPartitionLengthOffset)};
        break;
      case kLogicalVolumeTag:
        std::memcpy(sequence->logicalVolume, block, kUdfBlockSize);
        sequence->haveLogicalVolume = true;
        break;
      default:
        break;
    }
  }
}

// The partition maps, in index order, each placed by its partition
// descriptor.
UdfFound readPartitionMaps(const Sequence& sequence, UdfVolume* volume,
                           std::string* why) {
  const uint8_t* lvd = sequence.logicalVolume;
  const uint32_t tableLength = loadLittle32(lvd + kVolumeMapTableLengthOffset);
  const uint32_t count = loadLittle32(lvd + kVolumeMapCountOffset);
  *why = "its partition maps do not parse";
  // The maps start at byte 440, so at most 1608 bytes of the block are left for them.
  if (count == 0 || tableLength > kUdfBlockSize - kVolumeMapsOffset) {
    return UdfFound::kLeftAlone;
  }
  const uint8_t* map = lvd + kVolumeMapsOffset;
  const uint8_t* end = map + tableLength;
  for (uint32_t i = 0; i < count; ++i) {
    // Two bytes must remain before the length byte is read. A count too large for the table fails
    // here: with 12 bytes and a count of 3, the third map finds nothing left.
    if (end - map < 2 || map[1] < 2 || end - map < map[1]) {
      return UdfFound::kLeftAlone;
    }
    if (map[0] != kPhysicalMapType) {
      *why = formatMessage("it has a partition map of type %d", map[0]);
      return UdfFound::kLeftAlone;
    }
    if (map[1] != kPhysicalMapLength) return UdfFound::kLeftAlone;
    const auto found = sequence.partitions.find(
        loadLittle16(map + kPhysicalMapPartitionOffset));
    if (found == sequence.partitions.end()) return UdfFound::kLeftAlone;
    // A long_ad's partition reference selects by position in this list. Maps are appended, so the
    // list must be empty when the volume comes in.
    volume->partitions.push_back(found->second);
    map += map[1];
  }
  return UdfFound::kVolume;
}

UdfFound readLogicalVolume(ImageFile& image, UdfVolume* volume,
                           UdfAddress* fileSet, std::string* why) {
  uint32_t first = 0;
  uint32_t sectors = 0;
  if (!readAnchor(image, &first, &sectors)) {
    *why = "no anchor at sector 256";
    return UdfFound::kLeftAlone;
  }
  Sequence sequence;
  readSequence(image, first, sectors, &sequence);
  if (!sequence.haveLogicalVolume || sequence.partitions.empty()) {
    *why = "its volume descriptors do not parse";
    return UdfFound::kLeftAlone;
  }
  const uint32_t blockSize =
      loadLittle32(sequence.logicalVolume + kVolumeBlockSizeOffset);
  if (blockSize != kUdfBlockSize) {
    *why = formatMessage("its blocks are of %u bytes, not 2048", blockSize);
    return UdfFound::kLeftAlone;
  }
  *fileSet = longAdAddress(sequence.logicalVolume + kVolumeFileSetOffset);
  return readPartitionMaps(sequence, volume, why);
}

// Needs the partition maps in place to find the sector. The tag must then name the block within
// the partition, not that sector.
bool readFileSet(ImageFile& image, const UdfVolume& volume, UdfAddress fileSet,
                 UdfAddress* root) {
  uint8_t block[kUdfBlockSize];
  uint32_t sector = 0;
  if (!volume.sectorOf(fileSet, 1, &sector) ||
      !readSector(image, sector, block)) {
    return false;
  }
  if (tagId(block) != kFileSetTag ||
      !tagHolds(block, kUdfBlockSize, fileSet.block)) {
    return false;
  }
  *root = longAdAddress(block + kFileSetRootOffset);
  return true;
}

// --- the root directory ------------------------------------------------------

// A directory's data read whole, and where each piece of it lies, so that
// each identifier descriptor's tag location can be checked.
struct DirectoryData {
  struct Piece {
    uint32_t start;  // in `bytes`
    UdfAddress address;
  };
  std::vector<uint8_t> bytes;
  std::vector<Piece> pieces;

  // Takes the last piece that starts at or before `offset`, so pieces must be in ascending order
  // and there must be at least one. With pieces at 0 (block 50) and 4096 (block 90), offset 6200
  // is 2104 bytes into the second and gives block 91.
  uint32_t blockAt(uint32_t offset) const {
    const Piece* piece = &pieces.front();
    for (const Piece& p : pieces) {
      if (p.start <= offset) piece = &p;
    }
    return piece->address.block + (offset - piece->start) / kUdfBlockSize;
  }
};

bool readExtent(ImageFile& image, const UdfVolume& volume, UdfAddress at,
                uint32_t length, DirectoryData* data) {
  const uint32_t blocks = (length + kUdfBlockSize - 1) / kUdfBlockSize;
  uint32_t sector = 0;
  if (!volume.sectorOf(at, blocks, &sector)) return false;
  const uint32_t start = static_cast<uint32_t>(data->bytes.size());
  data->pieces.push_back({start, at});
  data->bytes.resize(start + length);
  return image.readAt(sectorOffset(sector), data->bytes.data() + start,
                      length) == length;
}

// The data the root's allocation descriptors place, up to its information
// length.
bool readDescribedData(ImageFile& image, const UdfVolume& volume,
                       UdfAddress root, const uint8_t* block,
                       const UdfEntry& entry, DirectoryData* data) {
  const uint32_t adSize = entry.adType == kLongAds ? kLongAdSize : kShortAdSize;
  if (entry.adsLength % adSize != 0) return false;
  const uint64_t wanted = entry.informationLength;
  for (uint32_t at = 0; at < entry.adsLength && data->bytes.size() < wanted;
       at += adSize) {
    const uint8_t* ad = block + entry.adsOffset + at;
    const uint32_t field = loadLittle32(ad + kAdLengthOffset);
    const uint32_t length = field & kExtentLengthMask;
    // A length of 0 ends the descriptors early.
    if (length == 0) break;
    // An extent of another type has no recorded bytes to offer, so the whole directory is refused
    // rather than read with a hole in it.
    if ((field >> kExtentTypeShift) != kRecordedExtent) return false;
    UdfAddress address = {loadLittle32(ad + kAdBlockOffset), root.partition};
    if (entry.adType == kLongAds) address = longAdAddress(ad);
    // The last extent is cut at the information length: for 5000 bytes wanted and extents of 4096
    // and 2048, the takes are 4096 and 904.
    const uint32_t take = static_cast<uint32_t>(
        std::min<uint64_t>(length, wanted - data->bytes.size()));
    if (!readExtent(image, volume, address, take, data)) return false;
  }
  return data->bytes.size() == wanted;
}

bool readDirectoryData(ImageFile& image, const UdfVolume& volume,
                       UdfAddress root, DirectoryData* data) {
  uint8_t block[kUdfBlockSize];
  uint64_t offset = 0;
  UdfEntry entry;
  if (!readUdfEntry(image, volume, root, block, &offset, &entry)) return false;
  if (entry.fileType != kDirectoryFileType ||
      entry.informationLength > kMaxDirectoryBytes) {
    return false;
  }
  if (entry.adType == kDataInEntry) {
    // The descriptor area is the data itself here, so its length bounds the copy. The only piece
    // is the entry's own block, which the identifiers' tags must name.
    if (entry.informationLength > entry.adsLength) return false;
    const uint8_t* inside = block + entry.adsOffset;
    data->bytes.assign(inside, inside + entry.informationLength);
    data->pieces.push_back({0, root});
    return true;
  }
  if (entry.adType != kShortAds && entry.adType != kLongAds) return false;
  return readDescribedData(image, volume, root, block, entry, data);
}

// One file identifier descriptor, as the tree walk needs it.
struct UdfIdentifier {
  uint32_t length;  // its whole length, padded
  uint8_t characteristics;
  UdfAddress entry;
  std::string name;  // for the user
};

// A name as the user reads it: OSTA compressed unicode, of 8 bits (as
// Latin-1) or of 16 (UCS-2, big-endian), shown as UTF-8.
std::string udfName(const uint8_t* name, uint32_t length) {
  std::string shown;
  if (length == 0) return shown;
  const bool wide = name[0] == 16;
  // Byte 0 only gives the width. A wide character needs both its bytes: a length of 4 yields one
  // character from bytes 1 and 2 and drops byte 3.
  for (uint32_t i = 1; i + (wide ? 1 : 0) < length; i += wide ? 2 : 1) {
    appendUtf8(wide ? uint32_t{name[i]} << 8 | name[i + 1] : name[i], &shown);
  }
  return shown;
}

// Reads the identifier descriptor at `offset` of the directory's data.
bool readIdentifier(const DirectoryData& data, uint32_t offset,
                    UdfIdentifier* id) {
  const uint8_t* fid = data.bytes.data() + offset;
  const uint32_t left = static_cast<uint32_t>(data.bytes.size()) - offset;
  // The size test comes first so that the fixed fields lie within the data. Passing `left` as the
  // size lets a descriptor run on into the next block.
  if (left < kIdentifierFixedSize || tagId(fid) != kFileIdentifierTag ||
      !tagHolds(fid, left, data.blockAt(offset))) {
    return false;
  }
  const uint32_t useLength = loadLittle16(fid + kIdentifierUseLengthOffset);
  const uint32_t nameLength = fid[kIdentifierNameLengthOffset];
  const uint32_t used = kIdentifierFixedSize + useLength + nameLength;
  if (used > left) return false;
  // A 5-byte name with no implementation use makes 43 bytes, padded to 44. At the end of the data
  // the padding may take the caller's offset past it, which simply ends its loop.
  id->length = (used + 3) & ~uint32_t{3};
  id->characteristics = fid[kIdentifierCharacteristicsOffset];
  id->entry = longAdAddress(fid + kIdentifierIcbOffset);
  id->name = udfName(fid + kIdentifierFixedSize + useLength, nameLength);
  return true;
}

uint64_t keyOf(UdfAddress address) {
  return uint64_t{address.partition} << 32 | address.block;
}

// A directory waiting to be read. Its index in the walk's list is also its index in
// UdfTree::directories, which holds its parent and name.
struct UdfDirectory {
  UdfAddress address;
  uint32_t depth;
};

}  // namespace

bool UdfVolume::sectorOf(UdfAddress address, uint32_t blocks,
                         uint32_t* sector) const {
  if (address.partition >= partitions.size()) return false;
  const UdfPartition& partition = partitions[address.partition];
  // Sums are made in 64 bits so that large values cannot wrap past the checks. The whole run must
  // fit, not just its first block; with a start of 257, block 10 is sector 267.
  if (uint64_t{address.block} + blocks > partition.length) return false;
  const uint64_t absolute = uint64_t{partition.start} + address.block;
  if (absolute + blocks > (uint64_t{1} << 32)) return false;
  *sector = static_cast<uint32_t>(absolute);
  return true;
}

// `why` has meaning only with kLeftAlone: kNone does not set it, and after kVolume it can still
// hold the text readPartitionMaps stored before parsing.
UdfFound findUdfVolume(ImageFile& image, UdfVolume* volume, std::string* why) {
  if (!udfRecognised(image)) return UdfFound::kNone;
  UdfAddress fileSet{};
  const UdfFound found = readLogicalVolume(image, volume, &fileSet, why);
  if (found != UdfFound::kVolume) return found;
  if (!readFileSet(image, *volume, fileSet, &volume->root)) {
    *why = "its file set descriptor does not parse";
    return UdfFound::kLeftAlone;
  }
  return UdfFound::kVolume;
}

bool readUdfEntry(ImageFile& image, const UdfVolume& volume, UdfAddress address,
                  uint8_t* block, uint64_t* offset, UdfEntry* entry) {
  uint32_t sector = 0;
  if (!volume.sectorOf(address, 1, &sector) ||
      !readSector(image, sector, block)) {
    return false;
  }
  const uint16_t id = tagId(block);
  if ((id != kFileEntryTag && id != kExtendedFileEntryTag) ||
      !tagHolds(block, kUdfBlockSize, address.block)) {
    return false;
  }
  entry->extended = id == kExtendedFileEntryTag;
  const uint32_t lengths =
      entry->extended ? kExtendedEntryLengthsOffset : kFileEntryLengthsOffset;
  const uint32_t fixed =
      entry->extended ? kExtendedEntryFixedSize : kFileEntryFixedSize;
  const uint32_t attributes = loadLittle32(block + lengths);
  entry->adsLength = loadLittle32(block + lengths + 4);
  // Added in 64 bits, as both lengths come from the image. Passing this keeps the whole descriptor
  // area inside the block, which later readers of it rely on.
  if (uint64_t{fixed} + attributes + entry->adsLength > kUdfBlockSize) {
    return false;
  }
  entry->adsOffset = fixed + attributes;
  entry->fileType = block[kEntryFileTypeOffset];
  entry->adType = loadLittle16(block + kEntryFlagsOffset) & kEntryAdTypeMask;
  entry->informationLength =
      loadLittle64(block + kEntryInformationLengthOffset);
  *offset = sectorOffset(sector);
  return true;
}

std::string UdfTree::pathOf(uint32_t directory,
                            const std::string& name) const {
  // Climbs to the root, so the innermost name comes first and the root adds none. It ends because
  // a parent always has a lower index than its child.
  std::vector<const std::string*> parts;
  for (uint32_t i = directory; i != 0; i = directories[i].parent) {
    parts.push_back(&directories[i].name);
  }
  return shownPath(parts, name);
}

// Walks breadth first, with the growing `directories` list as the queue. False means the root
// itself failed; passing a limit returns true with `left` set and no files, so check `left` before
// taking `files` as complete.
bool readUdfTree(ImageFile& image, const UdfVolume& volume,
                 const UdfTreeLimits& limits, UdfTree* tree) {
  *tree = UdfTree();
  tree->directories.push_back({0, ""});
  std::vector<UdfDirectory> directories = {{volume.root, 0}};
  std::unordered_set<uint64_t> seen = {keyOf(volume.root)};
  std::unordered_set<uint64_t> listed;
  uint64_t names = 0;
  uint64_t bytes = 0;
  const auto leave = [tree](std::string why) {
    tree->left = std::move(why);
    tree->files.clear();
    return true;
  };
  for (size_t at = 0; at < directories.size(); ++at) {
    const UdfDirectory directory = directories[at];
    const uint32_t here = static_cast<uint32_t>(at);
    const std::string notParsed = "directory " + tree->pathOf(here, "") +
                                  " of the UDF file system does not parse";
    DirectoryData data;
    if (!readDirectoryData(image, volume, directory.address, &data)) {
      // Without its root nothing of the volume is known; a directory below
      // it is only a part that cannot be followed.
      if (at == 0) return false;
      tree->unread.push_back(notParsed);
      continue;
    }
    bytes += data.bytes.size();
    // Tested once the directory is in memory, so the total can pass the limit by up to one
    // directory, itself capped at kMaxDirectoryBytes.
    if (bytes > limits.bytes) {
      return leave(formatMessage(
          "its directories hold more than %llu bytes",
          static_cast<unsigned long long>(limits.bytes)));
    }
    for (uint32_t offset = 0; offset < data.bytes.size();) {
      UdfIdentifier id;
      // Without this descriptor's length the next cannot be located. Below the root, the names
      // found ahead of it stay in the tree.
      if (!readIdentifier(data, offset, &id)) {
        if (at == 0) return false;
        tree->unread.push_back(notParsed);
        break;
      }
      // Moved on before any `continue`; the padded length is at least 40, so the loop advances
      // each time.
      offset += id.length;
      if (id.characteristics & kDeletedOrParentCharacteristics) continue;
      // Directories and repeated links count towards this limit too, since it comes before those
      // tests.
      if (++names > limits.names) {
        return leave(
            formatMessage("it holds more than %llu names",
                          static_cast<unsigned long long>(limits.names)));
      }
      if (id.characteristics & kDirectoryCharacteristic) {
        // A directory reached twice is entered once, which also stops directories that lead back
        // to one another from looping.
        if (!seen.insert(keyOf(id.entry)).second) continue;
        if (directory.depth + 1 > limits.depth) {
          return leave(formatMessage("its directories nest deeper than %u",
                                     static_cast<unsigned>(limits.depth)));
        }
        if (directories.size() >= limits.directories) {
          return leave(
              formatMessage("it holds more than %u directories",
                            static_cast<unsigned>(limits.directories)));
        }
        // Both lists grow together, so that one index serves for both.
        directories.push_back({id.entry, directory.depth + 1});
        tree->directories.push_back({here, id.name});
        continue;
      }
      if (id.characteristics & kNotAFileCharacteristics) continue;
      // Names linked to one entry give it one length: it is followed once.
      if (listed.insert(keyOf(id.entry)).second) {
        tree->files.push_back({id.entry, here, id.name});
      }
    }
  }
  return true;
}
