/*
 * Turns raw root directory blocks into lists of entries, puts new file lengths back into them, and
 * words the messages for reads and writes that come up short. A root comes out of a volume
 * descriptor first, and its block size has to pass blockSizeFits before a block is read. An entry
 * holds copies of its record's values plus the record's offset in the block, so storeLength needs
 * the same block still in memory, and writeBackBlock has to follow for the image to change.
 * Nothing is remembered here between calls; the caller's ExtentSections carries what must last
 * from one block to the next.
 */
#include "image/root_directory.h"

#include <cstring>

#include "image/iso_format.h"
#include "util/coding.h"
#include "util/text.h"

namespace {

// Identifiers hold at most 255 bytes; the buffer keeps them terminated.
constexpr size_t kIdentifierBufferSize = 1024;

DirectoryEntry readEntry(uint8_t* record, uint32_t offset, uint32_t blockSize,
                         ExtentSections& sections) {
  const std::string stored = recordIdentifier(record, offset, blockSize);
  // Zeroed in full because the copy below brings no terminator along.
  char identifier[kIdentifierBufferSize] = {};
  std::memcpy(identifier, stored.data(), stored.size());
  DirectoryEntry entry;
  entry.recordOffset = offset;
  // Assigning from the array stops at the first zero byte, while the checks below still get every
  // byte in `stored`. It must also come before the buffer is upper-cased in place.
  entry.shown = identifier;
  entry.size = recordDataLength(record);
  entry.extentBlock = recordExtent(record);
  // Asked for every named entry, not only for files to rewrite, because `sections` has to see the
  // entries in walk order.
  const bool section = sections.isSection(record, stored);
  upperCaseAscii(identifier);
  entry.name = identifier;
  entry.kind = DirectoryEntry::Kind::kListed;
  if (isFileToRewrite(record, stored)) {
    // One section alone is no gzip file: rewriting it would zero it, and
    // with it the whole file.
    entry.kind = section ? DirectoryEntry::Kind::kSection
                         : DirectoryEntry::Kind::kRewritten;
  }
  return entry;
}

}  // namespace

// Zero is refused because rootDirectoryOf divides by the size, and the upper limit is the size of
// the buffer a walk reads its blocks into.
bool blockSizeFits(uint32_t blockSize) {
  return blockSize != 0 && blockSize <= kMaxBlockSize;
}

RootDirectory rootDirectoryOf(const uint8_t* descriptor) {
  RootDirectory root;
  root.blockSize = loadLittle16(descriptor + kBlockSizeOffset);
  root.extent = loadLittle32(descriptor + kRootExtentOffset);
  const uint32_t length = loadLittle32(descriptor + kRootLengthOffset);
  // The size is checked before the division. A partial block at the end is not counted: 5000 bytes
  // in blocks of 2048 give 2.
  root.blockCount = blockSizeFits(root.blockSize) ? length / root.blockSize : 0;
  return root;
}

// Each failure sends two messages, the general one and then its reason. `*root` is untouched when
// the read fails, but already holds the refused values when the block size does not fit.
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

// `block` must have room for root.blockSize bytes, and its contents count only when the read was
// whole. The first byte is the length of the first record, so a zero there means the block holds
// no records.
BlockRead readDirectoryBlock(ImageFile& image, const RootDirectory& root,
                             uint32_t k, uint8_t* block) {
  if (image.readAt(root.blockOffset(k), block, root.blockSize) !=
      root.blockSize) {
    return BlockRead::kReadError;
  }
  return block[0] == 0 ? BlockRead::kEnd : BlockRead::kEntries;
}

// All entries are copied out before the caller works on any of them, so a length stored later in
// the block cannot alter this list. Unnamed records are skipped and never reach `sections`.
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

std::string readFailureReason(const std::string& what, uint64_t offset,
                              uint64_t length, ImageFile& image) {
  const std::string read = formatMessage(
      "%s (%llu bytes at byte %llu) could not be read", what.c_str(),
      static_cast<unsigned long long>(length),
      static_cast<unsigned long long>(offset));
  const uint64_t imageLength = image.length();
  if (imageLength == ImageFile::kUnknownLength) return read;
  const unsigned long long shown = imageLength;
  // The end of the range is compared, not its start: 2048 bytes at byte 32768 end at 34816, so an
  // image of 33000 bytes is reported as ending too early. A range that ends exactly at the image's
  // length is not.
  if (offset + length > imageLength) {
    return read + formatMessage(": the image ends at byte %llu (cut short?)",
                                shown);
  }
  return read + formatMessage(", though the image is %llu bytes long (a "
                              "damaged file or medium?)",
                              shown);
}

std::string writeFailureReason(const std::string& what, uint64_t offset,
                               uint64_t length, ImageFile& image) {
  // This is the image's latest write failure, so the call belongs right after the write that came
  // up short. With no words from the system, the message ends after the place.
  const std::string why = image.lastWriteFailure();
  return formatMessage("%s (%llu bytes at byte %llu) could not be written",
                       what.c_str(), static_cast<unsigned long long>(length),
                       static_cast<unsigned long long>(offset)) +
         (why.empty() ? "" : ": " + why);
}

// `shownPath` is appended as a C string and must not be null.
void reportCannotOpen(const char* shownPath, const std::string& why,
                      MessageSink& sink) {
  sink.report(MessageKind::kImageFailed, "Can not open ISO image");
  sink.report(MessageKind::kReason,
              std::string("cannot open ") + shownPath + ": " + why);
}

void reportImageReadError(MessageSink& sink) {
  sink.report(MessageKind::kImageFailed,
              "ISO image read error. ISO file is bad");
}

// Only a full count is success; a partly written block is reported like one not written at all.
bool writeBackBlock(ImageFile& image, uint64_t offset, const uint8_t* block,
                    uint32_t blockSize, MessageSink& sink) {
  if (image.writeAt(offset, block, blockSize) == blockSize) return true;
  sink.report(MessageKind::kImageFailed,
              "Write to ISO image error. ISO file is bad");
  sink.report(MessageKind::kReason,
              writeFailureReason("a directory block", offset, blockSize,
                                 image));
  return false;
}

void reportEntry(const DirectoryEntry& entry, MessageSink& sink) {
  sink.report(MessageKind::kEntry,
              formatMessage("%s %d", entry.shown.c_str(),
                            static_cast<int32_t>(entry.size)));
  // The listing line above shows the identifier as stored; this second message uses the
  // upper-cased name.
  if (entry.kind == DirectoryEntry::Kind::kSection) {
    sink.report(MessageKind::kFileFailed,
                formatMessage("File %s spans several extents, left unchanged",
                              entry.name.c_str()));
  }
}

// Changes the block in memory only. kKeep leaves the record alone, kStore puts in result.length,
// and any other outcome stores 0, so a file that could not be completed reads as empty.
void storeLength(uint8_t* block, const DirectoryEntry& entry,
                 const FileResult& result) {
  if (result.record == FileResult::Record::kKeep) return;
  storeRecordDataLength(
      block + entry.recordOffset,
      result.record == FileResult::Record::kStore ? result.length : 0);
}
