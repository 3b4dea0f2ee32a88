#include "image/iso9660/primary_extents.h"

#include <string>

#include "image/iso9660/directory_record.h"

namespace {

// One more record of a length other than 0 (or, in `empty`, of 0) names
// the extent.
void noteName(PrimaryExtent::Names& names, bool rewritten, uint32_t length) {
  // Several records of one extent (hard links) are one file's names when
  // every one is a file the walk rewrites and they end with one length.
  names.rewritten = names.records == 0 ? rewritten
                                       : names.rewritten && rewritten &&
                                             names.length == length;
  names.length = length;
  ++names.records;
}

void notePrimaryRecord(PrimaryExtents& extents, ExtentSections& sections,
                       const uint8_t* record, uint32_t offset,
                       uint32_t blockSize) {
  if (isSelfOrParentRecord(record)) return;
  bool rewritten = false;
  if (isNamedEntry(record)) {
    const std::string identifier = recordIdentifier(record, offset, blockSize);
    // In walk order, every named record: the sections' state follows them.
    const bool section = sections.isSection(record, identifier);
    rewritten = !section && isFileToRewrite(record, identifier);
  }
  const uint32_t length = recordDataLength(record);
  PrimaryExtent& extent = extents[recordExtent(record)];
  noteName(length == 0 ? extent.empty : extent.data, rewritten, length);
}

}  // namespace

bool readPrimaryRoot(ImageFile& image, const RootDirectory& primary,
                     PrimaryExtents& extents) {
  ExtentSections sections;
  return forEachTreeBlock(image, primary, [&](uint8_t* block, uint64_t) {
    forEachRecord(block, primary.blockSize,
                  [&](uint8_t* record, uint32_t offset) {
                    notePrimaryRecord(extents, sections, record, offset,
                                      primary.blockSize);
                  });
  });
}

bool rewrittenLengthAt(const PrimaryExtents& extents, uint32_t extentBlock,
                       uint32_t* length) {
  const auto found = extents.find(extentBlock);
  if (found == extents.end()) return false;
  // Producers give an empty file its neighbour's extent: a record of
  // length 0 is no name of the data there.  Only where every record says 0
  // (a file the run erased, and the empty files beside it) do they count.
  const PrimaryExtent::Names& names =
      found->second.data.records > 0 ? found->second.data : found->second.empty;
  if (!names.rewritten) return false;
  *length = names.length;
  return true;
}
