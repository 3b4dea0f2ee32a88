#include "image/iso9660/root_directory.h"

#include <cstring>

#include "image/iso9660/image_errors.h"
#include "image/iso9660/iso_format.h"
#include "util/coding.h"
#include "util/text.h"

namespace {

// Identifiers hold at most 255 bytes; the buffer keeps them terminated.
constexpr size_t kIdentifierBufferSize = 1024;

DirectoryEntry readEntry(uint8_t* record, uint32_t offset, uint32_t blockSize,
                         ExtentSections& sections) {
  const std::string stored = recordIdentifier(record, offset, blockSize);
  char identifier[kIdentifierBufferSize] = {};
  std::memcpy(identifier, stored.data(), stored.size());
  DirectoryEntry entry;
  entry.recordOffset = offset;
  entry.shown = identifier;
  entry.size = recordDataLength(record);
  entry.extentBlock = recordExtent(record);
  bool firstSection = false;
  const bool section = sections.isSection(record, stored, &firstSection);
  entry.firstSection = firstSection;
  upperCaseAscii(identifier);
  entry.name = identifier;
  entry.kind = DirectoryEntry::Kind::kListed;
  if (isFileToRewrite(record, stored)) {
    // One section alone is no gzip file: rewriting it would zero it, and
    // with it the whole file.
    entry.kind = section ? DirectoryEntry::Kind::kSection
                         : DirectoryEntry::Kind::kRewritten;
    // What an erase leaves: reading it as a gzip file would call it
    // damaged on every later run, and a rerun would never come to rest.
    if (!section && entry.size == 0) entry.kind = DirectoryEntry::Kind::kEmpty;
  }
  return entry;
}

}  // namespace

bool blockSizeFits(uint32_t blockSize) {
  return blockSize != 0 && blockSize <= kMaxBlockSize;
}

RootDirectory rootDirectoryOf(const uint8_t* descriptor) {
  RootDirectory root;
  root.blockSize = loadLittle16(descriptor + kBlockSizeOffset);
  root.extent = loadLittle32(descriptor + kRootExtentOffset);
  const uint32_t length = loadLittle32(descriptor + kRootLengthOffset);
  root.blockCount = blockSizeFits(root.blockSize) ? length / root.blockSize : 0;
  return root;
}

bool readRootDirectory(ImageFile& image, RootDirectory* root,
                       MessageSink& sink) {
  uint8_t descriptor[kDescriptorSize];
  if (image.readAt(kDescriptorOffset, descriptor, kDescriptorSize) !=
      kDescriptorSize) {
    reportImageReadError(sink);
    sink.report(MessageKind::kReason,
                readFailureReason("the volume descriptor", kDescriptorOffset,
                                  kDescriptorSize, image));
    return false;
  }
  // A zip, a raw disk or random bytes hold something at byte 32768 too;
  // walked as a directory, it would be rewritten.
  if (descriptor[kDescriptorTypeOffset] != kPrimaryDescriptorType ||
      std::memcmp(descriptor + kDescriptorIdOffset, "CD001", 5) != 0) {
    reportImageReadError(sink);
    sink.report(MessageKind::kReason,
                "not an ISO 9660 image: no primary volume descriptor at byte " +
                    std::to_string(kDescriptorOffset));
    return false;
  }
  *root = rootDirectoryOf(descriptor);
  if (!blockSizeFits(root->blockSize)) {
    reportImageReadError(sink);
    sink.report(MessageKind::kReason,
                formatMessage("the volume descriptor gives a block size of "
                              "%u bytes, which is not 1 to %u",
                              static_cast<unsigned>(root->blockSize),
                              static_cast<unsigned>(kMaxBlockSize)));
    return false;
  }
  return true;
}

BlockRead readDirectoryBlock(ImageFile& image, const RootDirectory& root,
                             uint32_t k, uint8_t* block) {
  if (image.readAt(root.blockOffset(k), block, root.blockSize) !=
      root.blockSize) {
    return BlockRead::kReadError;
  }
  return block[0] == 0 ? BlockRead::kEnd : BlockRead::kEntries;
}

std::vector<DirectoryEntry> namedEntries(uint8_t* block, uint32_t blockSize,
                                         ExtentSections& sections) {
  std::vector<DirectoryEntry> entries;
  forEachRecord(block, blockSize, [&](uint8_t* record, uint32_t offset) {
    if (isNamedEntry(record)) {
      entries.push_back(readEntry(record, offset, blockSize, sections));
    }
  });
  return entries;
}

