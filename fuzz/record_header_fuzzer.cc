// The record header decoder on any 1024 bytes: it never changes the record,
// returns one of its codes, and writes exactly the fields its code says it
// reached, leaving every other field of a pre-filled info as it was.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "record/record_header.h"
#include "util/coding.h"

namespace {

constexpr uint8_t kFill = 0xA5;

int16_t big16(const uint8_t* p) { return static_cast<int16_t>(loadBig16(p)); }

// How far a decode got, by its result: each stage writes more fields.
int stageOf(int code) {
  switch (code) {
    case -101: return 0;
    case -102: return 1;
    case -103: return 2;
    case -104: return 3;
    case -105: return 4;
    case 0: return 5;
    default: return -1;
  }
}

template <typename Field>
bool untouched(const Field& field) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&field);
  for (size_t i = 0; i < sizeof field; ++i) {
    if (bytes[i] != kFill) return false;
  }
  return true;
}

void checkStages(const RecordHeaderInfo& info, const uint8_t* record, int stage) {
  FUZZ_CHECK(info.resetWord1 == 0 && info.resetWord2 == 0, "reset words");
  // Stage 1: type, both tags, flag word and divisor index.
  FUZZ_CHECK((stage >= 1) != untouched(info.recordTypeCode), "recordTypeCode");
  FUZZ_CHECK((stage >= 1) != untouched(info.firstTag.time), "firstTag");
  FUZZ_CHECK((stage >= 1) != untouched(info.secondTag.flags), "secondTag");
  if (stage >= 1) {
    FUZZ_CHECK(info.divisorIndex == big16(record + 36), "divisorIndex value");
    FUZZ_CHECK(info.flagWord == static_cast<uint16_t>(big16(record + 34)),
               "flagWord value");
  } else {
    FUZZ_CHECK(untouched(info.divisorIndex) && untouched(info.flagWord),
               "fields before the type check");
  }
  // Copied fields may hold the fill pattern themselves: compare values.
  FUZZ_CHECK(stage >= 2 ? info.numeratorIndex == big16(record + 38)
                        : untouched(info.numeratorIndex),
             "numeratorIndex");
  FUZZ_CHECK(stage >= 3 ? info.boundedWord == big16(record + 56)
                        : untouched(info.boundedWord),
             "boundedWord");
  FUZZ_CHECK((stage >= 4) != untouched(info.dataBytes), "dataBytes");
  FUZZ_CHECK((stage >= 4) != untouched(info.intervalDivisor), "intervalDivisor");
  FUZZ_CHECK((stage >= 4) || untouched(info.sampleInterval), "sampleInterval");
  FUZZ_CHECK((stage >= 4) || untouched(info.specialCode), "specialCode");
  FUZZ_CHECK((stage >= 5) != untouched(info.flagBit2), "flagBit2");
  FUZZ_CHECK((stage >= 5) != untouched(info.valueWidth), "valueWidth");
  FUZZ_CHECK((stage >= 5) || untouched(info.bit1Value), "bit1Value");
  if (stage >= 4) {
    const bool special = info.numeratorIndex == 15 && info.divisorIndex >= 12 &&
                         info.divisorIndex <= 14;
    FUZZ_CHECK(special == (info.specialCode == 16) &&
                   (special || untouched(info.specialCode)),
               "specialCode written exactly when its condition holds");
  }
  if (stage == 5) {
    const bool bit1Clear = (info.flagWord & 0x0002) == 0;
    FUZZ_CHECK(bit1Clear ? info.bit1Value == 0 : untouched(info.bit1Value),
               "bit1Value written exactly when bit 1 is clear");
    FUZZ_CHECK(info.valueWidth == 2 || info.valueWidth == 4, "valueWidth value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t record[kRecordSize] = {};
  std::memcpy(record, data, size < kRecordSize ? size : kRecordSize);
  uint8_t copy[kRecordSize];
  std::memcpy(copy, record, kRecordSize);
  RecordHeaderInfo info;
  std::memset(&info, kFill, sizeof info);
  const int code = decodeRecordHeader(nullptr, &info, record);
  FUZZ_CHECK(std::memcmp(copy, record, kRecordSize) == 0, "record changed");
  const int stage = stageOf(code);
  FUZZ_CHECK(stage >= 0, "unknown result code");
  checkStages(info, record, stage);
  return 0;
}
