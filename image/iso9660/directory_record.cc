/*
 * Decodes and patches raw directory records through fixed byte offsets. Nothing here checks that a
 * record lies in its block: forEachRecord does, handing out records whose first 34 bytes fit. The
 * section tracker is the one piece that keeps state between records, so it depends on their order.
 */
#include "image/iso9660/directory_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/coding.h"
#include "util/text.h"

bool isSelfOrParentRecord(const uint8_t* record) {
  return record[kIdentifierLengthOffset] == 1 && record[kIdentifierOffset] <= 1;
}

bool isNamedEntry(const uint8_t* record) {
  return record[kRecordLengthOffset] > kRecordHeadSize &&
         record[kIdentifierLengthOffset] != 0 && !isSelfOrParentRecord(record);
}

// The subtraction cannot wrap for offsets from forEachRecord: at offset 2000 of a 2048-byte block,
// at most 15 bytes are taken.
std::string recordIdentifier(const uint8_t* record, uint32_t offset,
                             uint32_t blockSize) {
  // What lies beyond the block is not part of this directory block.
  const uint32_t length = std::min<uint32_t>(
      record[kIdentifierLengthOffset], blockSize - offset - kIdentifierOffset);
  const char* text = reinterpret_cast<const char*>(record + kIdentifierOffset);
  return std::string(text, length);
}

bool namesCompressedFile(const std::string& identifier) {
  std::vector<char> text(identifier.begin(), identifier.end());
  // strstr needs the terminator; a zero byte inside the identifier ends the search earlier.
  text.push_back('\0');
  upperCaseAscii(text.data());
  return std::strstr(text.data(), ".GZ") != nullptr;
}

bool isFileToRewrite(const uint8_t* record, const std::string& identifier) {
  return namesCompressedFile(identifier) &&
         (record[kFileFlagsOffset] & kDirectoryFlag) == 0;
}

uint32_t recordExtent(const uint8_t* record) {
  return loadLittle32(record + kExtentOffset);
}

uint32_t recordDataLength(const uint8_t* record) {
  return loadLittle32(record + kDataLengthLittleOffset);
}

bool storeRecordDataLength(uint8_t* record, uint32_t length) {
  uint8_t* little = record + kDataLengthLittleOffset;
  uint8_t* big = record + kDataLengthBigOffset;
  // Compared before the stores; a record whose two halves disagree counts as changed even if one
  // was right.
  const bool changed =
      loadLittle32(little) != length || loadBig32(big) != length;
  storeLittle32(little, length);
  storeBig32(big, length);
  return changed;
}

bool ExtentSections::isSection(const uint8_t* record,
                               const std::string& identifier, bool* first) {
  const bool continues = (record[kFileFlagsOffset] & kMultiExtentFlag) != 0;
  // Uses the previous record's state, so it must come before the updates below. Flags 0x80, 0x80,
  // 0 under one name give `*first` true, false, false.
  const bool later = previousContinues_ && identifier == previous_;
  const bool section = continues || later;
  if (first != nullptr) *first = section && !later;
  previousContinues_ = continues;
  previous_ = identifier;
  return section;
}
