#include "image/scan_image.h"

#include "app/log.h"
#include "image/iso_format.h"
#include "image/parallel_walk.h"
#include "image/root_directory.h"

namespace {

// Visits the entries of one directory block held in `block`, rewriting
// each file in turn.
void walkBlockEntries(ImageFile& image, const RootDirectory& root,
                      uint8_t* block, int32_t maxFrequency,
                      RewriteBuffers& buffers) {
  for (const DirectoryEntry& entry : namedEntries(block, root.blockSize)) {
    reportMessage(listingLine(entry));
    if (!entry.rewritten) continue;
    const int64_t length = rewriteCompressedFile(
        image, entry.name.c_str(), entry.extentBlock, root.blockSize,
        entry.size, maxFrequency, buffers);
    storeLength(block, entry, length);
  }
}

int walkOneByOne(ImageFile& image, const RootDirectory& root,
                 int32_t maxFrequency, RewriteBuffers& buffers) {
  uint8_t block[kMaxBlockSize];
  for (uint32_t k = 0; k < root.blockCount; ++k) {
    const uint64_t position = root.blockPosition(k);
    if (image.readAt(position, block, root.blockSize) != root.blockSize) {
      reportMessage("ISO image read error. ISO file is bad");
      return -1;
    }
    if (block[0] == 0) return 0;
    walkBlockEntries(image, root, block, maxFrequency, buffers);
    if (image.writeAt(position, block, root.blockSize) != root.blockSize) {
      reportMessage("Write to ISO image error. ISO file is bad");
    }
  }
  return 0;
}

}  // namespace

int scanImageFile(ImageFile& image, int32_t maxFrequency,
                  RewriteBuffers& buffers, const WalkOptions& options) {
  RootDirectory root;
  if (!readRootDirectory(image, &root)) return -1;
  if (options.workers <= 1) {
    return walkOneByOne(image, root, maxFrequency, buffers);
  }
  return walkInParallel(image, root, maxFrequency, options);
}

int scanImage(const char* imagePath, int32_t maxFrequency,
              const WalkOptions& options) {
  std::unique_ptr<ImageFile> image = openImageFile(imagePath);
  if (image == nullptr) {
    reportMessage("Can not open ISO image");
    return -1;
  }
  RewriteBuffers buffers;
  return scanImageFile(*image, maxFrequency, buffers, options);
}
