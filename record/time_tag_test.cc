/*
 * Checks how a time tag is turned into epoch seconds, a status and flag bits, mostly through
 * tables of cases. A tag is built with raw fields and marker results, evaluated, and its result
 * fields compared with the row. Without a context the status stays negative and hides the counter
 * and seconds flags, so the time table runs that way, while the flag table needs a context that
 * resolves the code to 0. Further tests call the lookup directly or evaluate one tag twice, to
 * show which fields are written and that no state is kept.
 */
#include "record/time_tag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Default status code of makeTag; a context resolves such a tag only if one of its entries carries
// this code.
constexpr uint8_t kCode = 7;

// Raw fields as given; the result fields hold values that no evaluation
// produces, so that a missing write shows.
TimeTag makeTag(int16_t year, uint32_t counterScale, uint32_t counter,
                uint32_t yearSeconds, uint32_t referenceCounter,
                uint8_t statusCode = kCode) {
  TimeTag tag;
  tag.year = year;
  tag.counterScale = counterScale;
  tag.counter = counter;
  tag.yearSeconds = yearSeconds;
  tag.referenceCounter = referenceCounter;
  // Any later check that still finds -12345.5, 777 or 0xBAD shows that the field was not written.
  tag.time = -12345.5;
  tag.statusCode = statusCode;
  tag.status = 777;
  tag.flags = 0xBAD;
  return tag;
}

// Owns a status table and the context that points at it.
class TestContext {
 public:
  explicit TestContext(std::vector<StatusEntry> entries)
      : entries_(std::move(entries)) {
    // The pointers refer to elements of entries_, so that vector must not grow or be reassigned
    // afterwards. With no entries the loop adds nothing, and the count of 0 keeps the lookup from
    // reading the pointer array.
    for (const StatusEntry& entry : entries_) pointers_.push_back(&entry);
    table_.entryCount = static_cast<uint32_t>(pointers_.size());
    table_.entries = pointers_.data();
    context_.statusTable = &table_;
  }
  // A copy would keep pointers into the source object's members, and they would dangle once the
  // source is gone.
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  // Must not exceed the number of entries given to the constructor, because the lookup
  // dereferences every pointer below the count until one resolves.
  void setEntryCount(uint32_t count) { table_.entryCount = count; }
  const DecoderContext* get() const { return &context_; }

 private:
  std::vector<StatusEntry> entries_;
  std::vector<const StatusEntry*> pointers_;
  StatusTable table_{};
  DecoderContext context_{};
};

struct TimeCase {
  const char* name;
  int16_t year;
  uint32_t counterScale, counter, yearSeconds, referenceCounter;
  // Expected epoch seconds, compared bit for bit in effect, so the literals carry the exact
  // rounding.
  double time;
};

// For example, "year base, counter and seconds": day 0 of 2000 is 946684800 - 86400 = 946598400,
// the counter adds (1100 - 1000) * 10 * 0.001 = 1, and 90000 seconds bring it to 946688401.
const TimeCase kTimeCases[] = {
    {"no year", 9999, 1, 5, 100000, 5, 100000.0},
    {"start of 2000", 2000, 1, 5, 86400, 5, 946684800.0},
    {"counter behind reference", 9999, 1, 0, 90000, 1000, 89999.0},
    {"full counter is not -1", 9999, 1, 4294967295u, 0, 0, 4294967.295},
    {"scale 0xFFFF enters unsigned", 9999, 4294967295u, 1, 0, 0, 4294967.295},
    {"unsigned scale, counter behind", 9999, 4294967295u, 0, 5000000, 1,
     705032.7050000001},
    {"counter far behind is not +1", 9999, 1, 0, 5000000, 4294967295u,
     705032.7050000001},
    // The product with the scale comes first, then the one with 0.001;
    // other orders or a division by 1000 round differently
    // (30064771.064999998, 0.009).
    {"order of the products", 9999, 4294967295u, 7, 0, 0, 30064771.065},
    {"times 0.001", 9999, 3, 3, 0, 0, 0.009000000000000001},
    // Day 0 of 2004 lies below 2^30 and day 11 above it: the counter part
    // joins the year base before the seconds (else 1073779200.002).
    {"order of the sums", 2004, 1, 2, 950400, 0, 1073779200.0019999},
    {"year base, counter and seconds", 2000, 10, 1100, 90000, 1000,
     946688401.0},
    // Years whose start does not fit in 32 bits still get their true start.
    {"1901", 1901, 1, 0, 86400, 0, -2177452800.0},
    {"2039", 2039, 1, 0, 86400, 0, 2177452800.0},
    {"1800", 1800, 1, 0, 86400, 0, -5364662400.0},
    {"2100", 2100, 1, 0, 86400, 0, 4102444800.0},
    {"32767", 32767, 1, 0, 86400, 0, 971859427200.0},
    // The day number -32767999 splits by truncation into year -32767.
    {"-32768", -32768, 1, 0, 86400, 0, -1096193779200.0},
};

// Without a context no status resolves, so every tag ends with -9 and
// exactly the status bit, whatever its counters and seconds.
TEST(EvaluateTimeTag, WithoutContextComputesTimeAndFlagsOnlyStatus) {
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.name);
    TimeTag tag = makeTag(c.year, c.counterScale, c.counter, c.yearSeconds,
                          c.referenceCounter);
    evaluateTimeTag(nullptr, &tag);
    // Exact equality is intended: a tolerance would let a changed order of products or sums pass.
    EXPECT_EQ(tag.time, c.time);
    EXPECT_EQ(tag.status, -9);
    EXPECT_EQ(tag.flags, kTagFlagStatusNegative);
  }
}

struct FlagCase {
  const char* name;
  int16_t year;
  uint32_t counter, yearSeconds, referenceCounter;
  // Expected bits, written as numbers rather than through the kTagFlag constants, so that a
  // changed constant shows.
  uint32_t flags;
};

// The upper limit is 367 * 86400 = 31708800, the first value out of range. Bits add up: "behind
// and low" gives 0x08 + 0x04 + 0x01 = 0x0D.
const FlagCase kFlagCases[] = {
    {"in range", 9999, 5, 100000, 5, 0},
    {"counter ahead", 2000, 6, 86400, 5, 0},
    {"counter behind", 9999, 0, 90000, 1000, 0x08},
    {"last second of day 0", 2000, 5, 86399, 5, 0x05},
    {"first second of day 1", 2000, 5, 86400, 5, 0},
    {"last second of day 366", 2000, 5, 31708799, 5, 0},
    {"first second of day 367", 2000, 5, 31708800, 5, 0x06},
    {"no year has no upper bound", 9999, 5, 4294967295u, 5, 0},
    {"no year still has a lower bound", 9999, 5, 86399, 5, 0x05},
    {"behind and low", 2000, 0, 0, 1, 0x0D},
    {"behind and high", 2000, 0, 4294967295u, 1, 0x0E},
};

TEST(EvaluateTimeTag, FlagsWithResolvedStatus) {
  // Status 0 is the smallest that is not negative, so the flags are worked out from the counters
  // and seconds.
  const TestContext context({{kCode, 0}});
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(c.name);
    TimeTag tag =
        makeTag(c.year, 1, c.counter, c.yearSeconds, c.referenceCounter);
    evaluateTimeTag(context.get(), &tag);
    EXPECT_EQ(tag.status, 0);
    EXPECT_EQ(tag.flags, c.flags);
  }
}

struct LookupCase {
  const char* name;
  std::vector<StatusEntry> entries;
  uint8_t statusCode;
  int16_t status;
};

// In the 0xFF row, a comparison that ignored the top bit would stop at the 0x7F entry and give 1
// instead of 4.
const LookupCase kLookupCases[] = {
    {"unresolved match does not end the search", {{7, -9}, {7, 3}}, 7, 3},
    {"first resolving match wins", {{7, 5}, {7, 3}}, 7, 5},
    {"negative value", {{7, -2}}, 7, -2},
    {"zero resolves", {{1, 4}, {7, 0}}, 7, 0},
    {"only unresolved matches", {{7, -9}}, 7, -9},
    {"no match", {{1, 1}, {2, 2}}, 7, -9},
    {"all eight bits compared", {{0x7F, 1}, {0xFF, 4}}, 0xFF, 4},
    {"empty table", {}, 7, -9},
};

TEST(LookupTagStatus, FirstMatchThatResolves) {
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.name);
    const TestContext context(c.entries);
    // Counters are equal and the seconds lie in range, so only a negative status can set a flag.
    TimeTag tag = makeTag(9999, 1, 5, 100000, 5, c.statusCode);
    evaluateTimeTag(context.get(), &tag);
    EXPECT_EQ(tag.status, c.status);
    EXPECT_EQ(tag.flags, c.status < 0 ? kTagFlagStatusNegative : 0u);
  }
}

TEST(LookupTagStatus, LooksOnlyAtCountedEntries) {
  TestContext context({{1, 1}, {kCode, 4}});
  // The matching entry sits at index 1, just past the count, so reading one entry too many would
  // give 4.
  context.setEntryCount(1);
  TimeTag tag = makeTag(9999, 1, 5, 100000, 5);
  lookupTagStatus(context.get(), &tag);
  EXPECT_EQ(tag.status, -9);
}

TEST(LookupTagStatus, AbsentTableIsUnresolved) {
  // Here the context exists but its table pointer is null, a separate check from the one for a
  // null context.
  const DecoderContext noTable{nullptr};
  TimeTag tag = makeTag(9999, 1, 5, 100000, 5);
  evaluateTimeTag(&noTable, &tag);
  EXPECT_EQ(tag.status, -9);
  EXPECT_EQ(tag.flags, kTagFlagStatusNegative);
}

TEST(LookupTagStatus, WritesOnlyStatus) {
  const TestContext context({{kCode, 3}});
  TimeTag tag = makeTag(2000, 2, 3, 4, 5);
  // Called directly, since evaluateTimeTag would also overwrite the time and flags markers checked
  // below.
  lookupTagStatus(context.get(), &tag);
  EXPECT_EQ(tag.status, 3);
  EXPECT_EQ(tag.time, -12345.5);
  EXPECT_EQ(tag.flags, 0xBADu);
}

TEST(EvaluateTimeTag, LeavesRawFieldsAlone) {
  const TestContext context({{kCode, 3}});
  TimeTag tag = makeTag(2000, 0xFFFFFFFF, 17, 86400, 23, kCode);
  evaluateTimeTag(context.get(), &tag);
  EXPECT_EQ(tag.year, 2000);
  EXPECT_EQ(tag.counterScale, 0xFFFFFFFFu);
  EXPECT_EQ(tag.counter, 17u);
  EXPECT_EQ(tag.yearSeconds, 86400u);
  EXPECT_EQ(tag.referenceCounter, 23u);
  EXPECT_EQ(tag.statusCode, kCode);
}

// Nothing carries over from an earlier evaluation of the same tag.
TEST(EvaluateTimeTag, ReevaluatesFromScratch) {
  const TestContext context({{kCode, 0}});
  TimeTag tag = makeTag(9999, 1, 0, 0, 1);
  evaluateTimeTag(context.get(), &tag);
  // Proves that bits were set the first time; otherwise the final check for 0 could not show that
  // they are cleared.
  ASSERT_EQ(tag.flags, 0x0Du);
  tag.counter = 1;
  tag.yearSeconds = 100000;
  evaluateTimeTag(context.get(), &tag);
  EXPECT_EQ(tag.time, 100000.0);
  EXPECT_EQ(tag.flags, 0u);
}

// Reaching the end without a crash is the check: an absent tag is ignored.
TEST(EvaluateTimeTag, IgnoresAbsentTag) {
  const TestContext context({{kCode, 0}});
  evaluateTimeTag(context.get(), nullptr);
  lookupTagStatus(context.get(), nullptr);
  // With both pointers null, the tag has to be tested before anything is read through it.
  evaluateTimeTag(nullptr, nullptr);
}

}  // namespace
