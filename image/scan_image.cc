#include "image/scan_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "image/directory_record.h"
#include "image/iso_format.h"
#include "image/supplementary_trees.h"
#include "util/coding.h"
#include "util/text.h"

namespace {

// Identifiers hold at most 255 bytes; the buffer keeps them terminated.
constexpr size_t kIdentifierBufferSize = 1024;

void reportReadError(MessageSink& sink) {
  sink.report(MessageKind::kImageFailed,
              "ISO image read error. ISO file is bad");
}

struct Walk {
  ImageFile& image;
  uint32_t blockSize;
  int32_t maxFrequency;
  RewriteBuffers& buffers;
  MessageSink& sink;
  ExtentSections sections;
  // The supplementary trees take their lengths from the primary one only
  // when every file the walk looked at could be read.
  bool fileReadFailed = false;
};

// Reports one named entry and, for a matching file, rewrites it and stores
// its new length in `record`.
void visitNamedEntry(Walk& walk, uint8_t* record, uint32_t offset) {
  const std::string stored = recordIdentifier(record, offset, walk.blockSize);
  char identifier[kIdentifierBufferSize] = {};
  std::memcpy(identifier, stored.data(), stored.size());
  const uint32_t size = recordDataLength(record);
  walk.sink.report(MessageKind::kEntry, formatMessage("%s %d", identifier,
                                                      static_cast<int32_t>(size)));
  const bool section = walk.sections.isSection(record, stored);
  upperCaseAscii(identifier);
  if (std::strstr(identifier, ".GZ") == nullptr) return;
  // Zeroing a directory's extent would destroy the files listed in it.
  if (record[kFileFlagsOffset] & kDirectoryFlag) return;
  if (section) {
    // One section alone is no gzip file: rewriting it would zero it, and
    // with it the whole file.
    walk.sink.report(
        MessageKind::kFileFailed,
        formatMessage("File %s spans several extents, left unchanged",
                      identifier));
    return;
  }
  const int64_t newLength = rewriteCompressedFile(
      walk.image, identifier, recordExtent(record), walk.blockSize, size,
      walk.maxFrequency, walk.buffers, walk.sink);
  if (newLength == kRewriteReadFailed) walk.fileReadFailed = true;
  storeRecordDataLength(
      record, newLength < 0 ? 0 : static_cast<uint32_t>(newLength));
}

// Visits the records of one directory block held in `block`.
void walkBlockRecords(Walk& walk, uint8_t* block) {
  forEachRecord(block, walk.blockSize, [&](uint8_t* record, uint32_t offset) {
    if (isNamedEntry(record)) visitNamedEntry(walk, record, offset);
  });
}

// Walks the root's blocks in order; -1 when one cannot be read.
int walkRootBlocks(Walk& walk, uint32_t rootExtent, uint32_t rootLength) {
  uint8_t block[kMaxBlockSize];
  const uint32_t blockCount = rootLength / walk.blockSize;
  for (uint32_t k = 0; k < blockCount; ++k) {
    const uint64_t position =
        (static_cast<uint64_t>(rootExtent) + k) * walk.blockSize;
    if (walk.image.readAt(position, block, walk.blockSize) != walk.blockSize) {
      reportReadError(walk.sink);
      return -1;
    }
    if (block[0] == 0) return 0;
    walkBlockRecords(walk, block);
    if (walk.image.writeAt(position, block, walk.blockSize) != walk.blockSize) {
      walk.sink.report(MessageKind::kImageFailed,
                       "Write to ISO image error. ISO file is bad");
    }
  }
  return 0;
}

}  // namespace

int scanImageFile(ImageFile& image, int32_t maxFrequency,
                  RewriteBuffers& buffers, MessageSink& sink) {
  uint8_t block[kMaxBlockSize];
  if (image.readAt(kDescriptorOffset, block, kDescriptorSize) !=
      kDescriptorSize) {
    reportReadError(sink);
    return -1;
  }
  const uint32_t blockSize = loadLittle16(block + kBlockSizeOffset);
  const uint32_t rootExtent = loadLittle32(block + kRootExtentOffset);
  const uint32_t rootLength = loadLittle32(block + kRootLengthOffset);
  // A block must fit the buffer, and a size of 0 counts no blocks at all.
  if (blockSize == 0 || blockSize > kMaxBlockSize) {
    reportReadError(sink);
    return -1;
  }
  Walk walk{image,           blockSize, maxFrequency, buffers, sink,
            ExtentSections(), false};
  if (walkRootBlocks(walk, rootExtent, rootLength) != 0) return -1;
  if (!walk.fileReadFailed) updateSupplementaryTrees(image, sink);
  return 0;
}

int scanImage(const char* imagePath, int32_t maxFrequency, MessageSink& sink) {
  std::unique_ptr<ImageFile> image = openImageFile(imagePath);
  if (image == nullptr) {
    sink.report(MessageKind::kImageFailed, "Can not open ISO image");
    return -1;
  }
  RewriteBuffers buffers;
  return scanImageFile(*image, maxFrequency, buffers, sink);
}
