#ifndef SIEVEDISC_RECORD_RECORD_HEADER_H_
#define SIEVEDISC_RECORD_RECORD_HEADER_H_

#include <cstdint>

#include "record/record_format.h"
#include "record/time_tag.h"

// A decoded data record header. The caller provides it and need not
// initialise it: decodeRecordHeader writes the fields that it reaches, and a
// field it does not write keeps what the caller left in it.
struct RecordHeaderInfo {
  int32_t recordTypeCode;     // 2 for record type 3, 1 for record type 2
  int32_t flagBit2;           // flag word bit 2, as 0 or 1
  int32_t formatCode;         // 0, 1, 2 or 4, from flag word bits 0, 1, 3
  int32_t dataBytes;          // kRecordDataSize
  int32_t intervalDivisor;    // intervalDivisors[divisorIndex]
  int32_t intervalNumerator;  // intervalNumerators[row][numeratorIndex]
  int32_t valueWidth;         // 2 or 4, from flag word bits 0 and 3
  int32_t specialCode;        // 16 for numerator index 15 with divisor index
                              // 12 to 14; otherwise not written
  int16_t boundedWord;
  uint16_t flagWord;
  int16_t divisorIndex;
  int16_t numeratorIndex;
  uint16_t auxWord;
  int32_t bit1Value;     // 0 when flag word bit 1 is clear; otherwise
                         // not written
  float sampleInterval;  // seconds: numerator / divisor, rounded to
                         // single precision
  TimeTag firstTag;
  TimeTag secondTag;
  int32_t resetWord1;  // 0 on every call
  int32_t resetWord2;  // 0 on every call
};

// Results of decodeRecordHeader.
inline constexpr int kDecodeOk = 0;
inline constexpr int kDecodeBadRecordType = -101;
inline constexpr int kDecodeBadDivisorIndex = -102;
inline constexpr int kDecodeBadNumeratorIndex = -103;
inline constexpr int kDecodeBadBoundedWord = -104;
inline constexpr int kDecodeBadFlagWord = -105;  // bit 3 set, bit 0 clear

// Validates and decodes the header of one data record into `*info`.
// `record` points to kRecordSize bytes; any contents are safe. Only header
// bytes 6 to 57 are read and the record is never changed. `info` and
// `record` must not be null; `context` may be, and is only passed on to
// evaluateTimeTag for both tags.
//
// Returns kDecodeOk, or the code of the first check that fails. The checks
// run in this order, and each failure leaves written only what the steps
// before it wrote:
//   1. resetWord1 and resetWord2 are zeroed.
//   2. Record type neither 2 nor 3: kDecodeBadRecordType.
//   3. recordTypeCode, both tags in full (raw fields, evaluated, and
//      kTagFlagCounterOrder when the first counter is not below the second),
//      flagWord and divisorIndex are written; divisor index outside 0..24:
//      kDecodeBadDivisorIndex.
//   4. numeratorIndex; outside 0..20: kDecodeBadNumeratorIndex.
//   5. boundedWord; outside 0..64: kDecodeBadBoundedWord.
//   6. specialCode (when its condition holds), dataBytes, intervalNumerator,
//      intervalDivisor, sampleInterval and auxWord; flag word bit 3 set with
//      bit 0 clear: kDecodeBadFlagWord.
//   7. flagBit2, valueWidth, formatCode and bit1Value (when bit 1 is clear).
int decodeRecordHeader(const DecoderContext* context, RecordHeaderInfo* info,
                       const uint8_t* record);

#endif  // SIEVEDISC_RECORD_RECORD_HEADER_H_
