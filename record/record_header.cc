/*
 * Turns the fixed-offset fields of a record header into a RecordHeaderInfo, checking and writing
 * in a single pass. decodeRecordHeader drives it: the record type picks a numerators row, both
 * tags are filled and evaluated, and the indices are range-checked before the interval tables are
 * read with them. The value format comes last, as it needs an accepted flag word and the divisor
 * index. Nothing is rolled back on failure, so the order of the steps decides what a rejected
 * record leaves written.
 */
#include "record/record_header.h"


#include "util/coding.h"

namespace {

constexpr int32_t kSpecialCode = 16;
constexpr int16_t kSpecialNumeratorIndex = 15;
constexpr int16_t kFirstSpecialDivisorIndex = 12;
constexpr int16_t kLastSpecialDivisorIndex = 14;

int16_t readSigned16(const uint8_t* record, size_t offset) {
  // The cast keeps the 16 bits and reads them as signed, so bytes FF FF give -1 and fail the lower
  // bound of the index checks.
  return static_cast<int16_t>(loadBig16(record + offset));
}

// Returns the numerators row of the record type, or -1 for an unknown type.
int recordTypeRow(uint16_t recordType, int32_t* recordTypeCode) {
  if (recordType == kRecordTypeRow0) {
    *recordTypeCode = 2;
    return 0;
  }
  if (recordType == kRecordTypeRow1) {
    *recordTypeCode = 1;
    return 1;
  }
  return -1;
}

void readTagFields(const uint8_t* record, size_t counterOffset,
                   size_t yearSecondsOffset, size_t referenceOffset,
                   size_t statusCodeOffset, TimeTag* tag) {
  tag->year = readSigned16(record, kYearOffset);
  // Sign-extended here; the tag reads it unsigned, so 0xFFFF becomes
  // 4294967295 there rather than -1.
  tag->counterScale =
      static_cast<uint32_t>(int32_t{readSigned16(record, kCounterScaleOffset)});
  tag->counter = loadBig32(record + counterOffset);
  tag->yearSeconds = loadBig32(record + yearSecondsOffset);
  tag->referenceCounter = loadBig32(record + referenceOffset);
  tag->statusCode = record[statusCodeOffset];
}

void decodeTimeTags(const DecoderContext* context, const uint8_t* record,
                    RecordHeaderInfo* info) {
  readTagFields(record, kFirstCounterOffset, kFirstYearSecondsOffset,
                kFirstReferenceCounterOffset, kFirstStatusCodeOffset,
                &info->firstTag);
  readTagFields(record, kSecondCounterOffset, kSecondYearSecondsOffset,
                kSecondReferenceCounterOffset, kSecondStatusCodeOffset,
                &info->secondTag);
  evaluateTimeTag(context, &info->firstTag);
  evaluateTimeTag(context, &info->secondTag);
  // Equal counters count as out of order too, and the comparison is unsigned. The bit is ORed in
  // after both evaluations because readTagFields gives flags no value.
  if (info->firstTag.counter >= info->secondTag.counter) {
    info->firstTag.flags |= kTagFlagCounterOrder;
    info->secondTag.flags |= kTagFlagCounterOrder;
  }
}

bool selectsRow2(int16_t divisorIndex) {
  return divisorIndex >= kFirstRow2DivisorIndex;
}

// Expects indices already checked against the tables.
void deriveSampleInterval(int typeRow, RecordHeaderInfo* info) {
  if (info->numeratorIndex == kSpecialNumeratorIndex &&
      info->divisorIndex >= kFirstSpecialDivisorIndex &&
      info->divisorIndex <= kLastSpecialDivisorIndex) {
    info->specialCode = kSpecialCode;
  }
  info->dataBytes = static_cast<int32_t>(kRecordDataSize);
  // With divisor index 22 and numerator index 10 this reads row 2, so 1 / 100, for either record
  // type.
  const int row = selectsRow2(info->divisorIndex) ? 2 : typeRow;
  info->intervalNumerator = intervalNumerators[row][info->numeratorIndex];
  info->intervalDivisor = intervalDivisors[info->divisorIndex];
  // Divided in double, then rounded once to single precision: that rounding
  // decides which records land just above or below a frequency.
  info->sampleInterval =
      static_cast<float>(static_cast<double>(info->intervalNumerator) /
                         static_cast<double>(info->intervalDivisor));
}

struct ValueFormat {
  int32_t valueWidth;
  int32_t formatCode;
};

// Indexed by flag word bits 3, 1 and 0 as a 3-bit number. Bit 3 set with
// bit 0 clear is rejected before the lookup, so those two slots are unused.
constexpr ValueFormat kValueFormats[8] = {
    {4, 4}, {2, 0}, {4, 2}, {2, 2}, {0, 0}, {4, 1}, {0, 0}, {4, 2},
};

void deriveValueFormat(RecordHeaderInfo* info) {
  const uint16_t flagWord = info->flagWord;
  info->flagBit2 = (flagWord & kFlagWordBit2) != 0 ? 1 : 0;
  // Flag word 0x000B has bits 3, 1 and 0 set: 4 + 2 + 1 is slot 7, so width 4 and code 2.
  const int slot = ((flagWord & kFlagWordBit3) != 0 ? 4 : 0) |
                   ((flagWord & kFlagWordBit1) != 0 ? 2 : 0) |
                   ((flagWord & kFlagWordBit0) != 0 ? 1 : 0);
  info->valueWidth = kValueFormats[slot].valueWidth;
  info->formatCode = kValueFormats[slot].formatCode;
  if ((flagWord & kFlagWordBit1) == 0) info->bit1Value = 0;
  // Must follow the table lookup to override it: flag word 0x0001 gives width 2 and code 0 at
  // divisor index 21, but 4 and 1 at 22.
  if (selectsRow2(info->divisorIndex)) {
    info->valueWidth = 4;
    info->formatCode = 1;
  }
}

}  // namespace

int decodeRecordHeader(const DecoderContext* context, RecordHeaderInfo* info,
                       const uint8_t* record) {
  info->resetWord1 = 0;
  info->resetWord2 = 0;

  const int typeRow = recordTypeRow(loadBig16(record + kRecordTypeOffset),
                                    &info->recordTypeCode);
  if (typeRow < 0) return kDecodeBadRecordType;

  decodeTimeTags(context, record, info);

  info->flagWord = loadBig16(record + kFlagWordOffset);
  info->divisorIndex = readSigned16(record, kDivisorIndexOffset);
  // The index is stored before it is judged, so the caller can see the rejected value. This check
  // and the next keep the table reads in deriveSampleInterval within bounds.
  if (info->divisorIndex < 0 || info->divisorIndex >= kDivisorIndexCount) {
    return kDecodeBadDivisorIndex;
  }
  info->numeratorIndex = readSigned16(record, kNumeratorIndexOffset);
  if (info->numeratorIndex < 0 ||
      info->numeratorIndex >= kNumeratorIndexCount) {
    return kDecodeBadNumeratorIndex;
  }
  info->boundedWord = readSigned16(record, kBoundedWordOffset);
  if (info->boundedWord < 0 || info->boundedWord > kMaxBoundedWord) {
    return kDecodeBadBoundedWord;
  }

  deriveSampleInterval(typeRow, info);
  info->auxWord = loadBig16(record + kAuxWordOffset);

  // Keeps deriveValueFormat away from slots 4 and 6.
  if ((info->flagWord & kFlagWordBit3) != 0 &&
      (info->flagWord & kFlagWordBit0) == 0) {
    return kDecodeBadFlagWord;
  }
  deriveValueFormat(info);
  return kDecodeOk;
}
