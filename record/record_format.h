#ifndef SIEVEDISC_RECORD_RECORD_FORMAT_H_
#define SIEVEDISC_RECORD_RECORD_FORMAT_H_

#include <cstddef>
#include <cstdint>

// Data record: 1024 bytes, a 64-byte header followed by 960 data bytes.
// Every multi-byte header field is big-endian. Header byte map (offset,
// width, meaning); the bytes not listed are not read:
//
//    6  2  signed    year, shared by both time tags (9999 = no year)
//    8  2  signed    counter scale, shared by both time tags
//   10  4  unsigned  first tag counter
//   14  4  unsigned  first tag year seconds
//   18  4  unsigned  first tag reference counter
//   22  1  unsigned  first tag status code
//   24  2            record type: 2 or 3
//   34  2            flag word: bits 0 to 3 decoded
//   36  2  signed    divisor index: 0 to 24
//   38  2  signed    numerator index: 0 to 20
//   40  2            aux word
//   42  4  unsigned  second tag counter
//   46  4  unsigned  second tag year seconds
//   50  4  unsigned  second tag reference counter
//   54  1  unsigned  second tag status code
//   56  2  signed    bounded word: 0 to 64
inline constexpr size_t kRecordSize = 1024;
inline constexpr size_t kRecordHeaderSize = 64;
inline constexpr size_t kRecordDataSize = kRecordSize - kRecordHeaderSize;

inline constexpr size_t kYearOffset = 6;
inline constexpr size_t kCounterScaleOffset = 8;
inline constexpr size_t kFirstCounterOffset = 10;
inline constexpr size_t kFirstYearSecondsOffset = 14;
inline constexpr size_t kFirstReferenceCounterOffset = 18;
inline constexpr size_t kFirstStatusCodeOffset = 22;
inline constexpr size_t kRecordTypeOffset = 24;
inline constexpr size_t kFlagWordOffset = 34;
inline constexpr size_t kDivisorIndexOffset = 36;
inline constexpr size_t kNumeratorIndexOffset = 38;
inline constexpr size_t kAuxWordOffset = 40;
inline constexpr size_t kSecondCounterOffset = 42;
inline constexpr size_t kSecondYearSecondsOffset = 46;
inline constexpr size_t kSecondReferenceCounterOffset = 50;
inline constexpr size_t kSecondStatusCodeOffset = 54;
inline constexpr size_t kBoundedWordOffset = 56;

// Record type values; any other value is rejected.
inline constexpr uint16_t kRecordTypeRow1 = 2;  // numerators row 1
inline constexpr uint16_t kRecordTypeRow0 = 3;  // numerators row 0

// Flag word bits that the decoder reads; bits 4 to 15 play no part.
inline constexpr uint16_t kFlagWordBit0 = 0x0001;
inline constexpr uint16_t kFlagWordBit1 = 0x0002;
inline constexpr uint16_t kFlagWordBit2 = 0x0004;
inline constexpr uint16_t kFlagWordBit3 = 0x0008;

inline constexpr int16_t kMaxBoundedWord = 64;

// The sample interval in seconds is
//   intervalNumerators[row][numeratorIndex] / intervalDivisors[divisorIndex],
// the row being 0 for record type 3 and 1 for record type 2, except that
// divisor indices 22 to 24 always select row 2. The -1 entries are divided
// like any other.
inline constexpr int kNumeratorRows = 3;
inline constexpr int kNumeratorIndexCount = 21;
inline constexpr int kDivisorIndexCount = 25;
inline constexpr int16_t kFirstRow2DivisorIndex = 22;

// clang-format off
inline constexpr int32_t
    intervalNumerators[kNumeratorRows][kNumeratorIndexCount] = {
  // numeratorIndex 0 to 10 on the first line, 11 to 20 on the second.
  //   0     1     2     3     4     5     6     7     8     9    10
  {    1,   -1,   10,   -1,   -1,   -1,   -1,   -1,   -1,   -1,    2,
      -1,   -1,   -1,   -1,   -1,   -1,   -1,   -1,   -1,   -1},
  {    1,   -1, 2000,   -1,   -1,   -1,   -1,   -1,   -1,   -1,    2,
      10,   -1,  200,   -1, 2000,    5,   -1,   -1,   -1,   -1},
  {   -1,   -1, 1000,   -1,   -1,   -1,   -1,   -1,   -1,   -1,    1,
       5,   -1,  100,   -1, 1000,   -1,   -1,   -1,   -1,    1},
  //  11    12    13    14    15    16    17    18    19    20
};

inline constexpr int32_t intervalDivisors[kDivisorIndexCount] = {
   -1,  -1,  -1,                                                     //  0-2
  200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200,  //  3-15
    1,   1,   1,   1,   1,   1,                                      // 16-21
  100, 100, 100,                                                     // 22-24
};
// clang-format on

#endif  // SIEVEDISC_RECORD_RECORD_FORMAT_H_
