#include "image/iso9660/supplementary_trees.h"

#include <vector>

#include "image/iso9660/directory_record.h"
#include "image/iso9660/image_errors.h"
#include "image/iso9660/iso_format.h"
#include "image/iso9660/primary_extents.h"
#include "image/iso9660/root_directory.h"
#include "util/coding.h"

namespace {

// The primary tree (sector 16, whatever it is) first, then the
// supplementary ones, in descriptor order.  A descriptor that cannot be
// read ends the set as its terminator would.
bool readDescriptorTrees(ImageFile& image,
                         std::vector<RootDirectory>& supplementary,
                         RootDirectory& primary) {
  uint8_t descriptor[kDescriptorSize];
  for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
    const uint64_t offset = kDescriptorOffset + uint64_t{i} * kDescriptorSize;
    if (image.readAt(offset, descriptor, kDescriptorSize) != kDescriptorSize) {
      return i > 0;
    }
    if (i == 0) primary = rootDirectoryOf(descriptor);
    const uint8_t type = descriptor[kDescriptorTypeOffset];
    if (type == kDescriptorSetTerminatorType) break;
    if (type == kSupplementaryDescriptorType) {
      supplementary.push_back(rootDirectoryOf(descriptor));
    }
  }
  return true;
}

// Gives `record` its primary record's length where the rule allows;
// returns whether a byte changed.
bool followPrimary(const PrimaryExtents& extents, uint8_t* record) {
  if (!isNamedEntry(record) || (record[kFileFlagsOffset] & kDirectoryFlag)) {
    return false;
  }
  // Producers give an empty file its neighbour's extent; a length of 0 is
  // never some other file's.
  if (recordDataLength(record) == 0) return false;
  uint32_t length = 0;
  if (!rewrittenLengthAt(extents, recordExtent(record), &length)) return false;
  // A run only ever shortens a file: a record that says less than the
  // primary one (a file the run could not read, or one it left) is not
  // made to claim more than it did.
  if (length > recordDataLength(record)) return false;
  return storeRecordDataLength(record, length);
}

// A tree is changed only once all its blocks could be read; until then
// the blocks that change wait here.
struct ChangedBlock {
  uint64_t offset;
  std::vector<uint8_t> bytes;
};

void updateTree(ImageFile& image, const RootDirectory& tree,
                const PrimaryExtents& extents, MessageSink& sink) {
  std::vector<ChangedBlock> changed;
  const bool whole =
      forEachTreeBlock(image, tree, [&](uint8_t* block, uint64_t offset) {
        bool blockChanged = false;
        forEachRecord(block, tree.blockSize, [&](uint8_t* record, uint32_t) {
          blockChanged |= followPrimary(extents, record);
        });
        if (!blockChanged) return;
        changed.push_back(
            {offset, std::vector<uint8_t>(block, block + tree.blockSize)});
      });
  if (!whole) return;
  for (const ChangedBlock& block : changed) {
    writeBackBlock(image, block.offset, block.bytes.data(), tree.blockSize,
                   sink);
  }
}

// The supplementary trees a run follows (whose block size the walk can
// hold) into `followed`, and the primary tree.  False when the image lists
// no supplementary tree, or a primary tree the walk cannot hold.
bool readFollowedTrees(ImageFile& image, RootDirectory* primary,
                       std::vector<RootDirectory>* followed) {
  std::vector<RootDirectory> supplementary;
  if (!readDescriptorTrees(image, supplementary, *primary) ||
      supplementary.empty() || !blockSizeFits(primary->blockSize)) {
    return false;
  }
  for (const RootDirectory& tree : supplementary) {
    if (blockSizeFits(tree.blockSize)) followed->push_back(tree);
  }
  return true;
}

}  // namespace

uint32_t countSupplementaryTrees(ImageFile& image) {
  RootDirectory primary{};
  std::vector<RootDirectory> followed;
  readFollowedTrees(image, &primary, &followed);
  return static_cast<uint32_t>(followed.size());
}

void updateSupplementaryTrees(ImageFile& image, MessageSink& sink) {
  RootDirectory primary{};
  std::vector<RootDirectory> followed;
  if (!readFollowedTrees(image, &primary, &followed)) return;
  PrimaryExtents extents;
  if (!readPrimaryRoot(image, primary, extents)) return;
  for (const RootDirectory& tree : followed) {
    updateTree(image, tree, extents, sink);
  }
}
