#include "image/preview.h"

#include <cstring>
#include <memory>

#include "image/directory_record.h"
#include "image/iso_format.h"
#include "util/coding.h"
#include "util/text.h"

namespace {

constexpr size_t kIdentifierBufferSize = 1024;

void reportReadError(MessageSink& sink) {
  sink.report(MessageKind::kImageFailed,
              "ISO image read error. ISO file is bad");
}

struct Walk {
  ImageFile& image;
  uint32_t blockSize;
  int32_t maxFrequency;
  MessageSink& sink;
  PreviewListener& listener;
  RewriteBuffers& buffers;
  ExtentSections sections;
};

// The run's steps for one named entry, but for the rewrite itself.
void visitNamedEntry(Walk& walk, uint8_t* record, uint32_t offset) {
  const std::string stored = recordIdentifier(record, offset, walk.blockSize);
  char identifier[kIdentifierBufferSize] = {};
  std::memcpy(identifier, stored.data(), stored.size());
  const uint32_t size = recordDataLength(record);
  walk.sink.report(
      MessageKind::kEntry,
      formatMessage("%s %d", identifier, static_cast<int32_t>(size)));
  const bool section = walk.sections.isSection(record, stored);
  upperCaseAscii(identifier);
  if (std::strstr(identifier, ".GZ") == nullptr) return;
  if (record[kFileFlagsOffset] & kDirectoryFlag) return;
  FilePreview file;
  if (section) {
    file.name = identifier;
    file.size = size;
    file.sections = true;
    walk.sink.report(
        MessageKind::kFileFailed,
        formatMessage("File %s spans several extents, left unchanged",
                      identifier));
  } else {
    const uint64_t fileOffset =
        static_cast<uint64_t>(recordExtent(record)) * walk.blockSize;
    file = previewFile(walk.image, identifier, fileOffset, size,
                       walk.maxFrequency, walk.buffers);
    reportExpansion(file.expansion, identifier, walk.sink);
  }
  walk.listener.filePreviewed(file);
}

// The blocks are read as the run reads them, and none is written back.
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
    forEachRecord(block, walk.blockSize, [&](uint8_t* record, uint32_t at) {
      if (isNamedEntry(record)) visitNamedEntry(walk, record, at);
    });
  }
  return 0;
}

}  // namespace

FilePreview previewFile(ImageFile& image, const std::string& name,
                        uint64_t offset, uint32_t size, int32_t maxFrequency,
                        RewriteBuffers& buffers) {
  FilePreview file;
  file.name = name;
  file.size = size;
  uint32_t produced = 0;
  file.expansion = readAndExpand(image, offset, size, buffers, &produced);
  if (file.expansion == ExpandOutcome::kExpanded) {
    file.tally = tallyRecords(buffers.expanded.data(), produced, maxFrequency);
  }
  return file;
}

int previewImageFile(ImageFile& image, int32_t maxFrequency,
                     RewriteBuffers& buffers, MessageSink& sink,
                     PreviewListener& listener) {
  uint8_t block[kMaxBlockSize];
  if (image.readAt(kDescriptorOffset, block, kDescriptorSize) !=
      kDescriptorSize) {
    reportReadError(sink);
    return -1;
  }
  const uint32_t blockSize = loadLittle16(block + kBlockSizeOffset);
  const uint32_t rootExtent = loadLittle32(block + kRootExtentOffset);
  const uint32_t rootLength = loadLittle32(block + kRootLengthOffset);
  if (blockSize == 0 || blockSize > kMaxBlockSize) {
    reportReadError(sink);
    return -1;
  }
  Walk walk{image,    blockSize, maxFrequency,    sink,
            listener, buffers,   ExtentSections()};
  return walkRootBlocks(walk, rootExtent, rootLength);
}

int previewImage(const char* imagePath, int32_t maxFrequency, MessageSink& sink,
                 PreviewListener& listener) {
  std::unique_ptr<ImageFile> image = openImageFileToRead(imagePath);
  if (image == nullptr) {
    sink.report(MessageKind::kImageFailed, "Can not open ISO image");
    return -1;
  }
  RewriteBuffers buffers;
  return previewImageFile(*image, maxFrequency, buffers, sink, listener);
}
