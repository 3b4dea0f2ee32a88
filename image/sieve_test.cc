/*
 * Checks the in-place sieve and the counting tally against each other and against tables worked
 * out by hand. The tests build buffers from record kinds with known rates, most with a partial
 * record at the end, and run them through a range of maximum frequencies. Many limits sit right at
 * a nominal rate, where single-precision rounding decides whether a record stays. The last test
 * checks that tallies of separate buffers add up to the tally of the joined one.
 */
#include "image/sieve.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/record_fixtures.h"

namespace {

using namespace testfix;

// The rate a kind's header gives: 1 over its interval held in single
// precision.
double rateOf(int numerator, int divisor) {
  // The division must be done in float: 1/200 rounds to about 0.00499999989, which gives about
  // 200.0000045 Hz. A plain 200.0 would not match the key in the tally's map.
  return 1.0 / static_cast<double>(static_cast<float>(numerator) /
                                   static_cast<float>(divisor));
}

// from + length must not pass the end of b; nothing here checks it.
Bytes slice(const Bytes& b, uint64_t from, uint64_t length) {
  return Bytes(b.begin() + from, b.begin() + from + length);
}

TEST(SieveRecords, DropsExactlyTheRecordsAboveTheFrequency) {
  const std::vector<RecordKind> kinds = {kRate200, kRate100,   kRate40,
                                         kRate20,  kRateTenth, kRateMinus200,
                                         kBadType};
  struct Case {
    double maxFrequency;
    std::vector<size_t> kept;  // indices into kinds
  };
  // A record goes only when its rate is strictly above the limit. The negative interval gives
  // about -200.0000045 Hz, so it stays at -200 and goes at -201. kBadType stays at every limit,
  // since its header does not decode.
  const Case cases[] = {
      {1000, {0, 1, 2, 3, 4, 5, 6}},
      {200, {1, 2, 3, 4, 5, 6}},  // 1/200 s held in single is above 200 Hz
      {101, {1, 2, 3, 4, 5, 6}},
      {100, {2, 3, 4, 5, 6}},
      {40, {2, 3, 4, 5, 6}},  // 5/200 s is 39.9999994 Hz
      {39, {3, 4, 5, 6}},
      {20, {3, 4, 5, 6}},
      {19, {4, 5, 6}},
      {0, {5, 6}},
      {-1, {5, 6}},
      {-200, {5, 6}},
      {-201, {6}},
  };
  const Bytes all = makeRecords(kinds);
  const Bytes partial(1023, 0x77);  // the most bytes a partial record has
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxFrequency);
    // The sieve overwrites its buffer, so each case starts from a new copy.
    Bytes records = all;
    records.insert(records.end(), partial.begin(), partial.end());
    const uint64_t length =
        sieveRecords(records.data(), records.size(), c.maxFrequency);
    // The kept records in their order, then the partial one as it was.
    Bytes expected;
    for (size_t i : c.kept) {
      const Bytes r = slice(all, i * 1024, 1024);
      expected.insert(expected.end(), r.begin(), r.end());
    }
    expected.insert(expected.end(), partial.begin(), partial.end());
    // A wrong length ends the test here, before slice uses it to read from the buffer.
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(slice(records, 0, length), expected);
  }
}

// The tally must count exactly what the run's sieve keeps, rate by rate.
TEST(TallyRecords, CountsWhatTheSieveKeepsByRate) {
  const std::vector<RecordKind> kinds = {
      kRate200,   kRate100,      kRate100, kRate20,  kRate20, kRate20,
      kRateTenth, kRateMinus200, kBadType, kBadType, kRate200};
  const double r200 = rateOf(1, 200), r100 = rateOf(2, 200),
               r20 = rateOf(10, 200), rTenth = rateOf(2000, 200),
               rMinus200 = rateOf(-1, 200);
  struct Case {
    double maxFrequency;
    std::map<double, RateCounts> byRate;
  };
  // Each pair is kept, then dropped. The counts in a table add up to 9, not 11, because the two
  // kBadType records have no rate. The tables for 100 and 20 are the same: 10/200 s in single
  // precision gives just under 20 Hz.
  const Case cases[] = {
      {1000,
       {{rMinus200, {1, 0}},
        {rTenth, {1, 0}},
        {r20, {3, 0}},
        {r100, {2, 0}},
        {r200, {2, 0}}}},
      {100,
       {{rMinus200, {1, 0}},
        {rTenth, {1, 0}},
        {r20, {3, 0}},
        {r100, {0, 2}},
        {r200, {0, 2}}}},
      {20,
       {{rMinus200, {1, 0}},
        {rTenth, {1, 0}},
        {r20, {3, 0}},
        {r100, {0, 2}},
        {r200, {0, 2}}}},
      {19,
       {{rMinus200, {1, 0}},
        {rTenth, {1, 0}},
        {r20, {0, 3}},
        {r100, {0, 2}},
        {r200, {0, 2}}}},
      {-201,
       {{rMinus200, {0, 1}},
        {rTenth, {0, 1}},
        {r20, {0, 3}},
        {r100, {0, 2}},
        {r200, {0, 2}}}},
  };
  Bytes records = makeRecords(kinds);
  records.resize(records.size() + 700, 0x55);  // a partial record
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxFrequency);
    const SieveTally tally =
        tallyRecords(records.data(), records.size(), c.maxFrequency);
    // The sieve works on a copy, so that records stays whole for the next case.
    Bytes sieved = records;
    const uint64_t keptBytes =
        sieveRecords(sieved.data(), sieved.size(), c.maxFrequency);
    EXPECT_EQ(tally.found, kinds.size());
    EXPECT_EQ(tally.undecodable, 2u);
    // At -201 only the two undecodable records stay, so both sides are 2 * 1024 + 700 = 2748.
    EXPECT_EQ(tally.kept * 1024 + 700, keptBytes);
    EXPECT_EQ(tally.kept + tally.dropped, tally.found);
    EXPECT_EQ(tally.bytesBefore, records.size());
    EXPECT_EQ(tally.bytesAfter, keptBytes);
    EXPECT_EQ(tally.trailing, 700u);
    EXPECT_EQ(tally.unordered, 0u);
    ASSERT_EQ(tally.byRate.size(), c.byRate.size());
    for (const auto& [rate, counts] : c.byRate) {
      ASSERT_EQ(tally.byRate.count(rate), 1u) << rate;
      EXPECT_EQ(tally.byRate.at(rate).kept, counts.kept) << rate;
      EXPECT_EQ(tally.byRate.at(rate).dropped, counts.dropped) << rate;
    }
  }
}

TEST(TallyRecords, AddsFilesRateByRate) {
  const Bytes a = makeRecords({kRate200, kRate20, kBadType});
  const Bytes b = makeRecords({kRate20, kRate20, kRateTenth});
  SieveTally all = tallyRecords(a.data(), a.size(), 50);
  all.add(tallyRecords(b.data(), b.size(), 50));
  // Cutting 5 bytes off 3072 leaves two whole records and 1019 trailing bytes; 1000 bytes of b
  // hold no whole record. The trailing bytes are summed and never joined into a record, although
  // 2019 would be enough for one.
  SieveTally ragged = tallyRecords(a.data(), a.size() - 5, 50);
  ragged.add(tallyRecords(b.data(), 1000, 50));
  EXPECT_EQ(ragged.trailing, 1019u + 1000u);
  const Bytes both =
      makeRecords({kRate200, kRate20, kBadType, kRate20, kRate20, kRateTenth});
  const SieveTally whole = tallyRecords(both.data(), both.size(), 50);
  EXPECT_EQ(all.found, whole.found);
  EXPECT_EQ(all.kept, whole.kept);
  EXPECT_EQ(all.dropped, whole.dropped);
  EXPECT_EQ(all.undecodable, whole.undecodable);
  EXPECT_EQ(all.bytesBefore, whole.bytesBefore);
  EXPECT_EQ(all.bytesAfter, whole.bytesAfter);
  // The sizes are compared first because operator[] below adds a row for a missing rate. The
  // kRateTenth row comes from b alone, so add has to create it, while the kRate20 row sums 1 and 2
  // kept.
  ASSERT_EQ(all.byRate.size(), whole.byRate.size());
  for (const auto& [rate, counts] : whole.byRate) {
    EXPECT_EQ(all.byRate[rate].kept, counts.kept) << rate;
    EXPECT_EQ(all.byRate[rate].dropped, counts.dropped) << rate;
  }
}

}  // namespace
