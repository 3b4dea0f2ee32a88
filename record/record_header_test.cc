/*
 * Checks decodeRecordHeader both for the values it writes and for the fields it leaves alone. Most
 * tests fill a RecordHeaderInfo with a sentinel pattern, decode a record built in memory, and
 * compare the result with expected values or with that same pattern. A table of single changes to
 * one accepted record covers each rejection, and further tables cover the interval, the value
 * format, the special code and the tags. The last tests look at the bytes around the fields, the
 * end of the buffer and pseudo-random records.
 */
#include "record/record_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/record_fixtures.h"

namespace {

using testfix::makeDataRecord;
using testfix::TestRecord;

// One bit per RecordHeaderInfo field, to say which fields a decode writes.
enum Field : uint32_t {
  kRecordTypeCode = 1u << 0,
  kFlagBit2 = 1u << 1,
  kFormatCode = 1u << 2,
  kDataBytes = 1u << 3,
  kIntervalDivisor = 1u << 4,
  kIntervalNumerator = 1u << 5,
  kValueWidth = 1u << 6,
  kSpecialCode = 1u << 7,
  kBoundedWord = 1u << 8,
  kFlagWord = 1u << 9,
  kDivisorIndex = 1u << 10,
  kNumeratorIndex = 1u << 11,
  kAuxWord = 1u << 12,
  kBit1Value = 1u << 13,
  kSampleInterval = 1u << 14,
  kFirstTag = 1u << 15,
  kSecondTag = 1u << 16,
  kResetWord1 = 1u << 17,
  kResetWord2 = 1u << 18,
  // Bits 0 to 18 together. A new field needs the next free bit and a larger shift here, or the
  // checks on untouched fields will skip it.
  kAllFields = (1u << 19) - 1,
};

// What each rejection has written by the time it returns.
constexpr uint32_t kBeforeType = kResetWord1 | kResetWord2;
constexpr uint32_t kBeforeDivisor = kBeforeType | kRecordTypeCode | kFirstTag |
                                    kSecondTag | kFlagWord | kDivisorIndex;
constexpr uint32_t kBeforeNumerator = kBeforeDivisor | kNumeratorIndex;
constexpr uint32_t kBeforeBounded = kBeforeNumerator | kBoundedWord;
// kSpecialCode is left out because that field is written only for certain index pairs; a case that
// meets the condition adds the bit itself.
constexpr uint32_t kBeforeFlagWord = kBeforeBounded | kDataBytes |
                                     kIntervalNumerator | kIntervalDivisor |
                                     kSampleInterval | kAuxWord;

// Every byte 0xA5: no decode writes such a value into any field, and none
// of the floating-point fields is a NaN, so == compares them.
RecordHeaderInfo sentinelInfo() {
  RecordHeaderInfo info;
  std::memset(&info, 0xA5, sizeof info);
  return info;
}

void expectTagEq(const TimeTag& actual, const TimeTag& expected,
                 const char* which) {
  // Both tags go through the same comparisons, so the trace is what tells a failure in one from a
  // failure in the other.
  SCOPED_TRACE(which);
  EXPECT_EQ(actual.year, expected.year);
  EXPECT_EQ(actual.counterScale, expected.counterScale);
  EXPECT_EQ(actual.counter, expected.counter);
  EXPECT_EQ(actual.yearSeconds, expected.yearSeconds);
  EXPECT_EQ(actual.referenceCounter, expected.referenceCounter);
  EXPECT_EQ(actual.time, expected.time);
  EXPECT_EQ(actual.statusCode, expected.statusCode);
  EXPECT_EQ(actual.status, expected.status);
  EXPECT_EQ(actual.flags, expected.flags);
}

// Compares the fields named in `fields`.
void expectFieldsEq(const RecordHeaderInfo& actual,
                    const RecordHeaderInfo& expected, uint32_t fields) {
// `name` serves both as the member to compare and, through #name, as the text of the failure
// message, so each use below needs only the mask bit and the field.
#define EXPECT_FIELD(bit, name)                       \
  do {                                                \
    if (fields & (bit)) {                             \
      EXPECT_EQ(actual.name, expected.name) << #name; \
    }                                                 \
  } while (false)
  EXPECT_FIELD(kRecordTypeCode, recordTypeCode);
  EXPECT_FIELD(kFlagBit2, flagBit2);
  EXPECT_FIELD(kFormatCode, formatCode);
  EXPECT_FIELD(kDataBytes, dataBytes);
  EXPECT_FIELD(kIntervalDivisor, intervalDivisor);
  EXPECT_FIELD(kIntervalNumerator, intervalNumerator);
  EXPECT_FIELD(kValueWidth, valueWidth);
  EXPECT_FIELD(kSpecialCode, specialCode);
  EXPECT_FIELD(kBoundedWord, boundedWord);
  EXPECT_FIELD(kFlagWord, flagWord);
  EXPECT_FIELD(kDivisorIndex, divisorIndex);
  EXPECT_FIELD(kNumeratorIndex, numeratorIndex);
  EXPECT_FIELD(kAuxWord, auxWord);
  EXPECT_FIELD(kBit1Value, bit1Value);
  EXPECT_FIELD(kSampleInterval, sampleInterval);
  EXPECT_FIELD(kResetWord1, resetWord1);
  EXPECT_FIELD(kResetWord2, resetWord2);
#undef EXPECT_FIELD
  if (fields & kFirstTag) expectTagEq(actual.firstTag, expected.firstTag, "1");
  if (fields & kSecondTag) {
    expectTagEq(actual.secondTag, expected.secondTag, "2");
  }
}

// Written fields must hold `expected`, all others the sentinel.
void expectWrittenOnly(const RecordHeaderInfo& actual,
                       const RecordHeaderInfo& expected, uint32_t written) {
  {
    SCOPED_TRACE("written field");
    expectFieldsEq(actual, expected, written);
  }
  SCOPED_TRACE("field that must keep the caller's value");
  // The complement of `written` within kAllFields: between them the two calls look at each field
  // once, so a write too many fails just as a missing one does.
  expectFieldsEq(actual, sentinelInfo(), kAllFields & ~written);
}

// A record of type 2 at 10 s per sample (2000 / 200) that every check
// accepts, with a distinct value in each field.
TestRecord baseRecord() {
  TestRecord record;
  // Numerator index 15 with divisor index 13 also meets the special code condition, so a full
  // decode of this record writes every field. Cases that need specialCode untouched have to change
  // the indices.
  record.put16(kYearOffset, 2000)
      .put16(kCounterScaleOffset, 1)
      .put32(kFirstCounterOffset, 100)
      .put32(kFirstYearSecondsOffset, 86400 + 60)
      .put32(kFirstReferenceCounterOffset, 100)
      .put8(kFirstStatusCodeOffset, 7)
      .put16(kRecordTypeOffset, 2)
      .put16(kFlagWordOffset, 0x0001)
      .put16(kDivisorIndexOffset, 13)
      .put16(kNumeratorIndexOffset, 15)
      .put16(kAuxWordOffset, 0xBEEF)
      .put32(kSecondCounterOffset, 200)
      .put32(kSecondYearSecondsOffset, 86400 + 120)
      .put32(kSecondReferenceCounterOffset, 200)
      .put8(kSecondStatusCodeOffset, 8)
      .put16(kBoundedWordOffset, 33);
  return record;
}

TimeTag unresolvedTag(uint32_t counter, uint32_t yearSeconds, double time,
                      uint8_t statusCode) {
  // The counter is passed twice because baseRecord() gives each tag equal counter and reference
  // counter. Status -9 with kTagFlagStatusNegative is what a tag gets when no context is there to
  // resolve its status code.
  return TimeTag{2000, 1,          counter, yearSeconds,           counter,
                 time, statusCode, -9,      kTagFlagStatusNegative};
}

// What a decode of baseRecord() without a context writes.
RecordHeaderInfo baseExpected() {
  RecordHeaderInfo info = sentinelInfo();
  info.recordTypeCode = 1;
  info.flagBit2 = 0;
  // Flag word 0x0001 selects slot 1 of the value formats: width 2, code 0. Bit 1 is clear, so
  // bit1Value becomes 0.
  info.formatCode = 0;
  info.dataBytes = 960;
  info.intervalDivisor = 200;
  info.intervalNumerator = 2000;
  info.valueWidth = 2;
  info.specialCode = 16;
  info.boundedWord = 33;
  info.flagWord = 0x0001;
  info.divisorIndex = 13;
  info.numeratorIndex = 15;
  info.auxWord = 0xBEEF;
  info.bit1Value = 0;
  info.sampleInterval = 10.0f;
  // 946684800 is the start of 2000 in Unix time. Year seconds of 86400 stand for that instant, so
  // 86460 lands 60 seconds after it.
  info.firstTag = unresolvedTag(100, 86400 + 60, 946684860.0, 7);
  info.secondTag = unresolvedTag(200, 86400 + 120, 946684920.0, 8);
  info.resetWord1 = 0;
  info.resetWord2 = 0;
  return info;
}

// One change to the accepted record, with the result code and the set of fields written by then.
// Expected values outside `written` are not compared, so `change` need only adjust those inside
// it.
struct DecodeCase {
  const char* name;
  // Changes baseRecord() and the expectation to match.
  void (*change)(TestRecord& record, RecordHeaderInfo& expected);
  int code;
  uint32_t written;
};

const DecodeCase kDecodeCases[] = {
    {"base record", [](TestRecord&, RecordHeaderInfo&) {}, 0, kAllFields},
    {"bounded word 64 accepted",
     [](TestRecord& r, RecordHeaderInfo& e) {
       r.put16(kBoundedWordOffset, 64);
       e.boundedWord = 64;
     },
     0, kAllFields},
    {"type 3 uses row 0",
     [](TestRecord& r, RecordHeaderInfo& e) {
       r.put16(kRecordTypeOffset, 3);
       e.recordTypeCode = 2;
       // Row 0 holds -1 at numerator index 15, so the interval is -1 / 200. The special code stays
       // written, since it depends on the indices and not on the record type.
       e.intervalNumerator = -1;
       e.sampleInterval = -0.005f;
     },
     0, kAllFields},
    {"type bytes 02 00 read as 512",
     [](TestRecord& r, RecordHeaderInfo&) {
       // Read in little-endian order these bytes would be an accepted type 2.
       r.put16(kRecordTypeOffset, 0x0200);
     },
     -101, kBeforeType},
    {"type 0",
     [](TestRecord& r, RecordHeaderInfo&) { r.put16(kRecordTypeOffset, 0); },
     -101, kBeforeType},
    {"type 4",
     [](TestRecord& r, RecordHeaderInfo&) { r.put16(kRecordTypeOffset, 4); },
     -101, kBeforeType},
    {"divisor index FF FF",
     [](TestRecord& r, RecordHeaderInfo& e) {
       r.put16(kDivisorIndexOffset, 0xFFFF);
       // Expected as -1 and not 65535: the index is signed, and it is stored even though it is
       // rejected.
       e.divisorIndex = -1;
     },
     -102, kBeforeDivisor},
    {"divisor index 25",
     [](TestRecord& r, RecordHeaderInfo& e) {
       r.put16(kDivisorIndexOffset, 25);
       e.divisorIndex = 25;
     },
     -102, kBeforeDivisor},
    {"first counter not below second sets 0x20 on both tags",
     [](TestRecord& r, RecordHeaderInfo& e) {
       // The bad divisor index stops the decode early, which shows that the order bit is set
       // before that check. 0x30 is the unresolved status bit 0x10 plus the order bit 0x20.
       r.put16(kDivisorIndexOffset, 25);
       r.put32(kSecondCounterOffset, 100);
       r.put32(kSecondReferenceCounterOffset, 100);
       e.divisorIndex = 25;
       e.secondTag.counter = 100;
       e.secondTag.referenceCounter = 100;
       e.firstTag.flags = 0x30;
       e.secondTag.flags = 0x30;
     },
     -102, kBeforeDivisor},
    {"numerator index 21",
     [](TestRecord& r, RecordHeaderInfo& e) {
       r.put16(kNumeratorIndexOffset, 21);
       e.numeratorIndex = 21;
     },
     -103, kBeforeNumerator},
    {"numerator index -1",
     [](TestRecord& r, RecordHeaderInfo& e) {
       r.put16(kNumeratorIndexOffset, 0xFFFF);
       e.numeratorIndex = -1;
     },
     -103, kBeforeNumerator},
    {"bounded word 65",
     [](TestRecord& r, RecordHeaderInfo& e) {
       r.put16(kBoundedWordOffset, 65);
       e.boundedWord = 65;
     },
     -104, kBeforeBounded},
    {"bounded word bytes 80 00",
     [](TestRecord& r, RecordHeaderInfo& e) {
       // Read unsigned this would be 32768 and fail the upper bound; the expected -32768 shows
       // that it fails the lower one.
       r.put16(kBoundedWordOffset, 0x8000);
       e.boundedWord = -32768;
     },
     -104, kBeforeBounded},
    {"flag word 0x0008 with special code",
     [](TestRecord& r, RecordHeaderInfo& e) {
       // Bit 3 without bit 0. The base indices 15 and 13 stay, so specialCode is written before
       // the rejection.
       r.put16(kFlagWordOffset, 0x0008);
       e.flagWord = 0x0008;
     },
     -105, kBeforeFlagWord | kSpecialCode},
    {"flag word 0x000A without special code",
     [](TestRecord& r, RecordHeaderInfo& e) {
       r.put16(kFlagWordOffset, 0x000A);
       // Indices outside the special code condition, so this rejection must leave specialCode
       // alone. Type 2 reads 1 / 200 here.
       r.put16(kDivisorIndexOffset, 3);
       r.put16(kNumeratorIndexOffset, 0);
       e.flagWord = 0x000A;
       e.divisorIndex = 3;
       e.numeratorIndex = 0;
       e.intervalNumerator = 1;
       e.sampleInterval = 0.005f;
     },
     -105, kBeforeFlagWord},
};

// Each check is proven with the fields before it written and every field
// after it still holding what the caller left there.
TEST(DecodeRecordHeader, WritesFieldsUpToTheFirstFailingCheck) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    TestRecord record = baseRecord();
    RecordHeaderInfo expected = baseExpected();
    c.change(record, expected);
    RecordHeaderInfo info = sentinelInfo();
    EXPECT_EQ(decodeRecordHeader(nullptr, &info, record.data()), c.code);
    expectWrittenOnly(info, expected, c.written);
  }
}

// Besides the interval, each case records on which side of a nominal rate its reciprocal falls,
// because rounding to single precision moves some intervals slightly off the decimal value.
struct IntervalCase {
  uint16_t recordType;
  int16_t divisorIndex, numeratorIndex;
  int32_t numerator, divisor;
  double interval;  // exact single-precision value
  double rate;      // reciprocal threshold
  int side;         // 1/interval is above (1), below (-1) or equal to (0) it
};

// 1 / 200 rounds to just below 0.005, so its reciprocal is just above 200; 10 / 200 rounds to just
// above 0.05, so its reciprocal is just below 20. Whole intervals such as 10 s are exact and give
// equality. With a negative interval the order turns round: -0.00499... gives a rate below -200.
const IntervalCase kIntervalCases[] = {
    {2, 3, 0, 1, 200, 0.004999999888241291046142578125, 200, 1},
    {3, 3, 0, 1, 200, 0.004999999888241291046142578125, 200, 1},
    {2, 3, 10, 2, 200, 0.00999999977648258209228515625, 100, 1},
    {3, 22, 10, 1, 100, 0.00999999977648258209228515625, 100, 1},
    {2, 23, 20, 1, 100, 0.00999999977648258209228515625, 100, 1},
    {2, 3, 11, 10, 200, 0.0500000007450580596923828125, 20, -1},
    {3, 22, 11, 5, 100, 0.0500000007450580596923828125, 20, -1},
    {2, 3, 16, 5, 200, 0.02500000037252902984619140625, 40, -1},
    {2, 3, 13, 200, 200, 1.0, 1, 0},
    {2, 3, 2, 2000, 200, 10.0, 0.1, 0},
    {2, 13, 15, 2000, 200, 10.0, 0.1, 0},
    {3, 22, 2, 1000, 100, 10.0, 0.1, 0},
    {3, 24, 2, 1000, 100, 10.0, 0.1, 0},
    {3, 21, 10, 2, 1, 2.0, 0.5, 0},
    {2, 16, 0, 1, 1, 1.0, 1, 0},
    {2, 2, 0, 1, -1, -1.0, -1, 0},
    {2, 0, 1, -1, -1, 1.0, 1, 0},
    {2, 5, 1, -1, 200, -0.004999999888241291046142578125, -200, -1},
    {3, 24, 0, -1, 100, -0.00999999977648258209228515625, -100, -1},
};

TEST(DecodeRecordHeader, SampleIntervalRoundsToSinglePrecision) {
  for (const IntervalCase& c : kIntervalCases) {
    SCOPED_TRACE(testing::Message()
                 << "type " << c.recordType << " divisor " << c.divisorIndex
                 << " numerator " << c.numeratorIndex);
    const TestRecord record =
        makeDataRecord(c.recordType, c.divisorIndex, c.numeratorIndex);
    RecordHeaderInfo info = sentinelInfo();
    ASSERT_EQ(decodeRecordHeader(nullptr, &info, record.data()), 0);
    EXPECT_EQ(info.intervalNumerator, c.numerator);
    EXPECT_EQ(info.intervalDivisor, c.divisor);
    // Widening a float to double is exact, so this compares the very value stored, with no
    // tolerance to hide a second rounding.
    EXPECT_EQ(static_cast<double>(info.sampleInterval), c.interval);
    const double rate = 1.0 / static_cast<double>(info.sampleInterval);
    const int side = rate > c.rate ? 1 : (rate < c.rate ? -1 : 0);
    EXPECT_EQ(side, c.side) << "rate " << rate;
  }
}

// The whole of both tables, stated as "-1 except": numerators by row, and
// divisors by range.
int32_t expectedNumerator(int row, int index) {
  static const std::vector<std::vector<std::pair<int, int32_t>>> kSet = {
      {{0, 1}, {2, 10}, {10, 2}},
      {{0, 1}, {2, 2000}, {10, 2}, {11, 10}, {13, 200}, {15, 2000}, {16, 5}},
      {{2, 1000}, {10, 1}, {11, 5}, {13, 100}, {15, 1000}, {20, 1}},
  };
  // Only entries other than -1 are listed for a row, so an index that finds no match falls through
  // to -1.
  for (const auto& [at, value] : kSet[row]) {
    if (at == index) return value;
  }
  return -1;
}

int32_t expectedDivisor(int index) {
  // The tests run upward, so each bound needs only its upper end: index 15 gives 200, 16 gives 1
  // and 22 gives 100.
  if (index <= 2) return -1;
  if (index <= 15) return 200;
  if (index <= 21) return 1;
  return 100;
}

TEST(DecodeRecordHeader, EveryIndexPairReadsTheIntervalTables) {
  for (uint16_t recordType : {2, 3}) {
    // Two types, 25 divisor indices and 21 numerator indices make 1050 records. Each must be
    // accepted, the -1 entries included.
    for (int16_t divisor = 0; divisor <= 24; ++divisor) {
      for (int16_t numerator = 0; numerator <= 20; ++numerator) {
        SCOPED_TRACE(testing::Message()
                     << "type " << recordType << " divisor " << divisor
                     << " numerator " << numerator);
        const TestRecord record =
            makeDataRecord(recordType, divisor, numerator);
        RecordHeaderInfo info = sentinelInfo();
        ASSERT_EQ(decodeRecordHeader(nullptr, &info, record.data()), 0);
        // The divisor index is looked at first because from 22 up it overrides the row of the
        // record type.
        const int row = divisor >= 22 ? 2 : (recordType == 3 ? 0 : 1);
        const int32_t expectedNum = expectedNumerator(row, numerator);
        const int32_t expectedDiv = expectedDivisor(divisor);
        ASSERT_EQ(info.intervalNumerator, expectedNum);
        ASSERT_EQ(info.intervalDivisor, expectedDiv);
        ASSERT_EQ(info.sampleInterval,
                  static_cast<float>(static_cast<double>(expectedNum) /
                                     static_cast<double>(expectedDiv)));
        ASSERT_EQ(info.recordTypeCode, recordType == 3 ? 2 : 1);
        ASSERT_EQ(info.dataBytes, 960);
      }
    }
  }
}

// bit1ValueWritten is false where flag word bit 1 is set, since the decoder then leaves bit1Value
// as the caller had it.
struct FlagWordCase {
  uint16_t flagWord;
  int16_t divisorIndex;
  int32_t valueWidth, formatCode, flagBit2;
  bool bit1ValueWritten;
};

// The first rows reach the six usable slots of the format table. Divisor indices 21 and 22 with
// the same flag word 0x0001 mark the edge of the override, which changes width and code but leaves
// flagBit2 and bit1Value to the flag word.
const FlagWordCase kFlagWordCases[] = {
    {0x0000, 3, 4, 4, 0, true},
    {0x0001, 3, 2, 0, 0, true},
    {0x0002, 3, 4, 2, 0, false},
    {0x0003, 3, 2, 2, 0, false},
    {0x0004, 3, 4, 4, 1, true},
    {0x0009, 3, 4, 1, 0, true},
    {0x000B, 3, 4, 2, 0, false},
    {0xFFF7, 3, 2, 2, 1, false},  // bits 4 to 15 play no part
    {0xFFF0, 3, 4, 4, 0, true},
    {0x0001, 21, 2, 0, 0, true},
    {0x0001, 22, 4, 1, 0, true},  // divisor indices 22 to 24 override
    {0x0003, 24, 4, 1, 0, false},
    {0x0000, 23, 4, 1, 0, true},
};

TEST(DecodeRecordHeader, FlagWordSelectsValueFormat) {
  for (const FlagWordCase& c : kFlagWordCases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "flag word 0x" << c.flagWord << std::dec
                 << " divisor " << c.divisorIndex);
    TestRecord record = makeDataRecord(3, c.divisorIndex, 2);
    record.put16(kFlagWordOffset, c.flagWord);
    RecordHeaderInfo info = sentinelInfo();
    ASSERT_EQ(decodeRecordHeader(nullptr, &info, record.data()), 0);
    EXPECT_EQ(info.flagWord, c.flagWord);
    EXPECT_EQ(info.valueWidth, c.valueWidth);
    EXPECT_EQ(info.formatCode, c.formatCode);
    EXPECT_EQ(info.flagBit2, c.flagBit2);
    // An unwritten field must still equal the sentinel; comparing with 0 in both cases would miss
    // a stray write.
    EXPECT_EQ(info.bit1Value,
              c.bit1ValueWritten ? 0 : sentinelInfo().bit1Value);
  }
}

struct SpecialCodeCase {
  int16_t numeratorIndex, divisorIndex;
  bool written;
};

// Both ends of the divisor range are tried with their outer neighbours, and numerator index 15
// with its own. Divisor indices 11 to 15 all give 2000 / 200 with numerator index 15, so the
// special code follows the indices and not the interval.
const SpecialCodeCase kSpecialCodeCases[] = {
    {15, 11, false}, {15, 12, true},  {15, 13, true},  {15, 14, true},
    {15, 15, false}, {14, 13, false}, {16, 13, false}, {15, 22, false},
};

TEST(DecodeRecordHeader, SpecialCodeOnlyForNumerator15WithDivisor12To14) {
  for (const SpecialCodeCase& c : kSpecialCodeCases) {
    SCOPED_TRACE(testing::Message() << "numerator " << c.numeratorIndex
                                    << " divisor " << c.divisorIndex);
    const TestRecord record =
        makeDataRecord(2, c.divisorIndex, c.numeratorIndex);
    RecordHeaderInfo info = sentinelInfo();
    ASSERT_EQ(decodeRecordHeader(nullptr, &info, record.data()), 0);
    EXPECT_EQ(info.specialCode, c.written ? 16 : sentinelInfo().specialCode);
  }
}

// Distinct bytes in every tag field: each must come from its own offset,
// big-endian, with the shared year and scale in both tags.
TEST(DecodeRecordHeader, FillsBothTagsFromTheirBytes) {
  TestRecord record = makeDataRecord(2, 3, 0);
  // Year 9999 means no year, so the expected times below are the year seconds themselves:
  // 0x00030405 is 197637 and 0x00050607 is 329223. The scale FF FF is sign-extended to 0xFFFFFFFF
  // in both tags.
  record.put16(kYearOffset, 9999)
      .put16(kCounterScaleOffset, 0xFFFF)
      .put32(kFirstCounterOffset, 0x01020304)
      .put32(kFirstYearSecondsOffset, 0x00030405)
      .put32(kFirstReferenceCounterOffset, 0x01020304)
      .put8(kFirstStatusCodeOffset, 0xA1)
      .put32(kSecondCounterOffset, 0x81828384)
      .put32(kSecondYearSecondsOffset, 0x00050607)
      .put32(kSecondReferenceCounterOffset, 0x81828384)
      .put8(kSecondStatusCodeOffset, 0xB2);
  RecordHeaderInfo info = sentinelInfo();
  ASSERT_EQ(decodeRecordHeader(nullptr, &info, record.data()), 0);
  expectTagEq(info.firstTag,
              TimeTag{9999, 0xFFFFFFFF, 0x01020304, 0x00030405, 0x01020304,
                      197637.0, 0xA1, -9, kTagFlagStatusNegative},
              "first");
  // The high bit is set in this counter, so a signed comparison would put it below the first one
  // and set the order bit; the flags hold only the status bit.
  expectTagEq(info.secondTag,
              TimeTag{9999, 0xFFFFFFFF, 0x81828384, 0x00050607, 0x81828384,
                      329223.0, 0xB2, -9, kTagFlagStatusNegative},
              "second");
}

// The two flag values differ by 0x10, the bit for a status that could not be resolved.
struct CounterOrderCase {
  uint32_t firstCounter, secondCounter;
  uint32_t flagsWithoutContext, flagsWithContext;
};

const CounterOrderCase kCounterOrderCases[] = {
    {1, 2, 0x10, 0x00},          {2, 2, 0x30, 0x20}, {3, 2, 0x30, 0x20},
    {0xFFFFFFFF, 0, 0x30, 0x20},  // compared unsigned
    {0, 0xFFFFFFFF, 0x10, 0x00},
};

// The context reaches both tags: with it every status resolves, and the
// counter-order bit is the only one left.
TEST(DecodeRecordHeader, MarksBothTagsWhenCountersAreOutOfOrder) {
  // The codes match the status bytes put in the records below, and the two statuses differ so that
  // swapped tags would show. The table holds pointers to these locals, which live through both
  // decodes of each case.
  const StatusEntry first{0xA1, 1};
  const StatusEntry second{0xB2, 2};
  const StatusEntry* entries[] = {&first, &second};
  const StatusTable table{2, entries};
  const DecoderContext context{&table};
  for (const CounterOrderCase& c : kCounterOrderCases) {
    SCOPED_TRACE(testing::Message()
                 << c.firstCounter << " vs " << c.secondCounter);
    TestRecord record = makeDataRecord(2, 3, 0);
    record.put32(kFirstCounterOffset, c.firstCounter)
        .put32(kFirstReferenceCounterOffset, c.firstCounter)
        .put8(kFirstStatusCodeOffset, 0xA1)
        .put32(kSecondCounterOffset, c.secondCounter)
        .put32(kSecondReferenceCounterOffset, c.secondCounter)
        .put8(kSecondStatusCodeOffset, 0xB2);
    RecordHeaderInfo info = sentinelInfo();
    ASSERT_EQ(decodeRecordHeader(nullptr, &info, record.data()), 0);
    EXPECT_EQ(info.firstTag.flags, c.flagsWithoutContext);
    EXPECT_EQ(info.secondTag.flags, c.flagsWithoutContext);
    // Decodes into the same info on purpose: 0x10 must be gone afterwards, so flags left from the
    // call before must not carry over.
    ASSERT_EQ(decodeRecordHeader(&context, &info, record.data()), 0);
    EXPECT_EQ(info.firstTag.status, 1);
    EXPECT_EQ(info.secondTag.status, 2);
    EXPECT_EQ(info.firstTag.flags, c.flagsWithContext);
    EXPECT_EQ(info.secondTag.flags, c.flagsWithContext);
  }
}

// Bytes 0-5, 23, 26-33, 55 and 58-1023 are not part of the header's
// meaning: filling them differently changes nothing, and the record itself
// is left as it was.
TEST(DecodeRecordHeader, IgnoresUnreadBytesAndLeavesRecordUnchanged) {
  const TestRecord plain = baseRecord();
  TestRecord noisy = plain;
  // Half-open ranges, so {23, 24} is byte 23 alone.
  const size_t unread[][2] = {
      {0, 6}, {23, 24}, {26, 34}, {55, 56}, {58, kRecordSize}};
  for (const auto& range : unread) {
    for (size_t i = range[0]; i < range[1]; ++i) {
      // The filler changes with the position, so bytes read from a wrong offset are unlikely to
      // match by chance.
      noisy.bytes[i] = static_cast<uint8_t>(0x5A ^ i);
    }
  }
  const TestRecord noisyBefore = noisy;
  RecordHeaderInfo fromPlain = sentinelInfo();
  RecordHeaderInfo fromNoisy = sentinelInfo();
  ASSERT_EQ(decodeRecordHeader(nullptr, &fromPlain, plain.data()), 0);
  ASSERT_EQ(decodeRecordHeader(nullptr, &fromNoisy, noisy.data()), 0);
  expectFieldsEq(fromNoisy, fromPlain, kAllFields);
  EXPECT_EQ(noisy.bytes, noisyBefore.bytes);
}

// A buffer that ends right after byte 57: under the address sanitizer any
// read past the last header field fails this test.
TEST(DecodeRecordHeader, ReadsNothingPastTheBoundedWord) {
  const TestRecord record = baseRecord();
  // Offset 56 plus two bytes gives 58. The heap block is exactly that long, so the sanitizer can
  // see a read one byte further.
  constexpr size_t kReadEnd = kBoundedWordOffset + 2;
  auto header = std::make_unique<uint8_t[]>(kReadEnd);
  std::memcpy(header.get(), record.data(), kReadEnd);
  RecordHeaderInfo info = sentinelInfo();
  ASSERT_EQ(decodeRecordHeader(nullptr, &info, header.get()), 0);
  expectFieldsEq(info, baseExpected(), kAllFields);
}

// Arbitrary records must decode to one of the six codes without touching
// the record; the sanitizer builds catch any undefined behaviour on the way.
// The type and indices are steered into range for part of the records so
// that every later check is reached often.
TEST(DecodeRecordHeader, ArbitraryBytesAreSafe) {
  // A xorshift generator with a fixed seed, so a failure repeats on each run. The state must not
  // be zero, as the shifts and XORs would then yield zero forever.
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Slot 0 counts accepted records, and -100 - code maps -101 to -105 onto slots 1 to 5.
  int codes[6] = {};
  for (int n = 0; n < 6000; ++n) {
    TestRecord record;
    for (uint8_t& byte : record.bytes) byte = static_cast<uint8_t>(next());
    // Two records in three are steered. The moduli reach slightly past the valid ranges: 27 also
    // gives divisor indices 25 and 26, 22 gives numerator index 21, and 66 gives bounded word 65.
    // The flag word stays random, so its check fails for some records too.
    if (n % 3 != 0) {
      record.put16(kRecordTypeOffset, static_cast<uint16_t>(2 + n % 2));
      record.put16(kDivisorIndexOffset, static_cast<uint16_t>(next() % 27));
      record.put16(kNumeratorIndexOffset, static_cast<uint16_t>(next() % 22));
      record.put16(kBoundedWordOffset, static_cast<uint16_t>(next() % 66));
    }
    const TestRecord before = record;
    RecordHeaderInfo info = sentinelInfo();
    const int code = decodeRecordHeader(nullptr, &info, record.data());
    ASSERT_TRUE(code == 0 || (code <= -101 && code >= -105)) << code;
    ++codes[code == 0 ? 0 : -100 - code];
    ASSERT_EQ(record.bytes, before.bytes);
    if (code == 0) {
      // No divisor in the table is zero, so the quotient is finite and == can compare it.
      ASSERT_EQ(info.sampleInterval,
                static_cast<float>(static_cast<double>(info.intervalNumerator) /
                                   static_cast<double>(info.intervalDivisor)));
    }
  }
  // Without this the loop could pass with nearly every record stopped at the type check and the
  // later checks hardly run.
  for (int i = 0; i < 6; ++i) EXPECT_GT(codes[i], 0) << "code slot " << i;
}

}  // namespace
