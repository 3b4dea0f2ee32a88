/*
 * Runs the walk over an image's root directory, in this thread or through walkInParallel, and then
 * brings the supplementary trees into step. In the single-threaded walk each block is read, its
 * entries are listed and rewritten in order, and the block is written back before the next is
 * read. The Walk object carries the shared state through those steps.
 */
#include "image/scan_image.h"

#include "image/iso_format.h"
#include "image/parallel_walk.h"
#include "image/root_directory.h"
#include "image/supplementary_trees.h"

namespace {

// Borrows everything but its last two members, so the image, root, buffers and sink must outlive
// it.
struct Walk {
  ImageFile& image;
  const RootDirectory& root;
  int32_t maxFrequency;
  RewriteBuffers& buffers;
  MessageSink& sink;
  // Kept for the whole walk, because the sections of one file may lie in different directory
  // blocks.
  ExtentSections sections;
  bool fileReadFailed = false;
};

// Visits the entries of one directory block held in `block`, rewriting
// each file in turn.
void walkBlockEntries(Walk& walk, uint8_t* block) {
  for (const DirectoryEntry& entry :
       namedEntries(block, walk.root.blockSize, walk.sections)) {
    reportEntry(entry, walk.sink);
    // Plain entries and single sections end here, with their records unchanged.
    if (entry.kind != DirectoryEntry::Kind::kRewritten) continue;
    const int64_t length = rewriteCompressedFile(
        walk.image, entry.name.c_str(), entry.extentBlock, walk.root.blockSize,
        entry.size, walk.maxFrequency, walk.buffers, walk.sink);
    // Once set, this stays set: a later file that reads well does not clear it, and the walk goes
    // on.
    if (length == kRewriteReadFailed) walk.fileReadFailed = true;
    storeLength(block, entry, length);
  }
}

// Walks the root's blocks in order; -1 when one cannot be read.
int walkOneByOne(Walk& walk) {
  // Large enough because readRootDirectory has already refused any bigger block size.
  uint8_t block[kMaxBlockSize];
  const uint32_t blockSize = walk.root.blockSize;
  for (uint32_t k = 0; k < walk.root.blockCount; ++k) {
    const uint64_t position = walk.root.blockPosition(k);
    if (walk.image.readAt(position, block, blockSize) != blockSize) {
      reportImageReadError(walk.sink);
      return -1;
    }
    // An empty block is a normal end, even if blockCount promises more.
    if (block[0] == 0) return 0;
    walkBlockEntries(walk, block);
    writeBackBlock(walk.image, position, block, blockSize, walk.sink);
  }
  return 0;
}

}  // namespace

int scanImageFile(ImageFile& image, int32_t maxFrequency,
                  RewriteBuffers& buffers, MessageSink& sink,
                  const WalkOptions& options) {
  RootDirectory root;
  if (!readRootDirectory(image, &root, sink)) return -1;
  // The supplementary trees take their lengths from the primary one only
  // when every file the walk looked at could be read.
  bool fileReadFailed = false;
  int result;
  // Zero or a negative count also means one thread. Only this branch uses `buffers`.
  if (options.workers <= 1) {
    Walk walk{image, root, maxFrequency, buffers, sink, ExtentSections()};
    result = walkOneByOne(walk);
    fileReadFailed = walk.fileReadFailed;
  } else {
    result = walkInParallel(image, root, maxFrequency, options, sink,
                            &fileReadFailed);
  }
  if (result != 0) return -1;
  // Must follow the walk, since this pass reads the primary lengths back from the image. An
  // unreadable file skips it but does not change the return value.
  if (!fileReadFailed) updateSupplementaryTrees(image, sink);
  return 0;
}

int scanImage(const char* imagePath, int32_t maxFrequency, MessageSink& sink,
              const WalkOptions& options) {
  std::unique_ptr<ImageFile> image = openImageFile(imagePath);
  if (image == nullptr) {
    sink.report(MessageKind::kImageFailed, "Can not open ISO image");
    return -1;
  }
  RewriteBuffers buffers;
  return scanImageFile(*image, maxFrequency, buffers, sink, options);
}
