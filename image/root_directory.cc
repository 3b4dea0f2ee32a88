#include "image/root_directory.h"

#include <cstring>

#include "image/iso_format.h"
#include "image/rewrite_file.h"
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
  const bool section = sections.isSection(record, stored);
  upperCaseAscii(identifier);
  entry.name = identifier;
  entry.kind = DirectoryEntry::Kind::kListed;
  // Zeroing a directory's extent would destroy the files listed in it.
  if (std::strstr(identifier, ".GZ") != nullptr &&
      (record[kFileFlagsOffset] & kDirectoryFlag) == 0) {
    // One section alone is no gzip file: rewriting it would zero it, and
    // with it the whole file.
    entry.kind = section ? DirectoryEntry::Kind::kSection
                         : DirectoryEntry::Kind::kRewritten;
  }
  return entry;
}

}  // namespace

bool readRootDirectory(ImageFile& image, RootDirectory* root,
                       MessageSink& sink) {
  uint8_t descriptor[kDescriptorSize];
  if (image.readAt(kDescriptorOffset, descriptor, kDescriptorSize) !=
      kDescriptorSize) {
    reportImageReadError(sink);
    return false;
  }
  root->blockSize = loadLittle16(descriptor + kBlockSizeOffset);
  root->extent = loadLittle32(descriptor + kRootExtentOffset);
  const uint32_t rootLength = loadLittle32(descriptor + kRootLengthOffset);
  // A block must fit the buffer, and a size of 0 counts no blocks at all.
  if (root->blockSize == 0 || root->blockSize > kMaxBlockSize) {
    reportImageReadError(sink);
    return false;
  }
  root->blockCount = rootLength / root->blockSize;
  return true;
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

void reportImageReadError(MessageSink& sink) {
  sink.report(MessageKind::kImageFailed,
              "ISO image read error. ISO file is bad");
}

void writeBackBlock(ImageFile& image, uint64_t position, const uint8_t* block,
                    uint32_t blockSize, MessageSink& sink) {
  if (image.writeAt(position, block, blockSize) != blockSize) {
    sink.report(MessageKind::kImageFailed,
                "Write to ISO image error. ISO file is bad");
  }
}

void reportEntry(const DirectoryEntry& entry, MessageSink& sink) {
  sink.report(MessageKind::kEntry,
              formatMessage("%s %d", entry.shown.c_str(),
                            static_cast<int32_t>(entry.size)));
  if (entry.kind == DirectoryEntry::Kind::kSection) {
    sink.report(MessageKind::kFileFailed,
                formatMessage("File %s spans several extents, left unchanged",
                              entry.name.c_str()));
  }
}

void storeLength(uint8_t* block, const DirectoryEntry& entry, int64_t length) {
  // Its bytes were never touched: a length of 0 would hide them, whole
  // or in part, from every reader of the disc.
  if (length == kRewriteReadFailed) return;
  storeRecordDataLength(block + entry.recordOffset,
                        length < 0 ? 0 : static_cast<uint32_t>(length));
}
