#include "image/iso9660/primary_extents.h"

#include <string>

#include "image/iso9660/directory_record.h"

namespace {

void notePrimaryRecord(PrimaryExtents& extents, ExtentSections& sections,
                       const uint8_t* record, uint32_t offset,
                       uint32_t blockSize) {
  if (isSelfOrParentRecord(record)) return;
  PrimaryExtent& extent = extents[recordExtent(record)];
  ++extent.records;
  if (!isNamedEntry(record)) return;
  const std::string identifier = recordIdentifier(record, offset, blockSize);
  const bool section = sections.isSection(record, identifier);
  extent.rewritten = !section && isFileToRewrite(record, identifier);
  extent.length = recordDataLength(record);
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
  const PrimaryExtent& primary = found->second;
  if (primary.records != 1 || !primary.rewritten) return false;
  *length = primary.length;
  return true;
}
