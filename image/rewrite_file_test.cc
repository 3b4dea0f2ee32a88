/*
 * Runs rewriteCompressedFile over images held in memory and checks the length for the record, the
 * messages and the bytes left in the image. The fixture's run() puts a file into an image,
 * rewrites it with the fixture's allocator and returns an Outcome, which expectRewritten or
 * expectLeftForLackOfMemory can then check. Faults are set before a run: in the allocator, in the
 * fake image or in zlib's memory. Records are 1024 bytes long and the limit is 50 Hz throughout,
 * so those at 200 and 100 Hz go and those at 20 and 0.1 Hz stay.
 */
#include "image/rewrite_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gzcodec/gzcodec.h"
#include "tests/collecting_sink.h"
#include "tests/failing_zlib_allocator.h"
#include "tests/fake_image_file.h"
#include "tests/record_fixtures.h"
#include "tests/zlib_fixtures.h"
#include "util/coding.h"

namespace {

using namespace testfix;

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kExtent = 10;
constexpr uint64_t kOffset = uint64_t{kExtent} * kBlock;

// Refuses allocations above a size, or the n-th one.
class FaultyAllocator : public Allocator {
 public:
  void* allocate(size_t length) override {
    // A refusal for size comes first and is not counted in `calls`. Counting starts at 0: failCall
    // 2 refuses the third allocation that passes the size test, and -1 matches none.
    if (length > largest || calls++ == failCall) return nullptr;
    return std::malloc(length);
  }
  void release(void* memory) override { std::free(memory); }
  size_t largest = ~size_t{0};
  int failCall = -1;
  int calls = 0;
};

// An image of 0xAB bytes with `file` at the extent.
Bytes imageWith(const Bytes& file) {
  // Three blocks follow the file, and no byte around it is zero, so a write or zero fill that
  // strays outside the extent shows up in a comparison.
  Bytes image(kOffset + file.size() + 3 * kBlock, 0xAB);
  std::copy(file.begin(), file.end(), image.begin() + kOffset);
  return image;
}

Bytes expand(const Bytes& member) {
  Bytes out(8 << 20);
  uint32_t capacity = static_cast<uint32_t>(out.size());
  EXPECT_EQ(gunzipMembers(out.data(), capacity, member.data(),
                          static_cast<uint32_t>(member.size())),
            0);
  out.resize(capacity);
  return out;
}

Bytes slice(const Bytes& b, uint64_t from, uint64_t length) {
  return Bytes(b.begin() + from, b.begin() + from + length);
}

struct Outcome {
  FileResult result;
  std::string console;
  std::vector<MessageKind> kinds;
  Bytes image;
};

class RewriteTest : public ::testing::Test {
 protected:
  // `size` is what the file's record claims and may differ from the bytes in `file`. Faults set on
  // `file` beforehand take effect here.
  Outcome run(FakeImageFile& file, uint32_t size, double maxFrequency) {
    // Fresh buffers take their memory anew in each run, so the allocator's call numbers mean the
    // same from one case to the next.
    WorkerBuffers buffers(allocator);
    CollectingSink sink;
    const FileResult result = rewriteCompressedFile(
        file, "DATA01.GZ;1", kExtent, kBlock, size, maxFrequency, buffers, sink);
    return {result, sink.console(), sink.kinds, file.bytes};
  }
  Outcome run(const Bytes& file, double maxFrequency) {
    FakeImageFile fake(imageWith(file));
    return run(fake, static_cast<uint32_t>(file.size()), maxFrequency);
  }

  // Expects the extent to hold a member of exactly `kept`, then zeros up to
  // `size`, and everything else untouched.
  void expectRewritten(const Outcome& o, const Bytes& original,
                       const Bytes& kept) {
    ASSERT_EQ(o.result.record, FileResult::Record::kStore);
    ASSERT_GT(o.result.length, 0u);
    EXPECT_EQ(o.console, "");
    const Bytes member = slice(o.image, kOffset, o.result.length);
    EXPECT_EQ(expand(member), kept);
    for (uint64_t i = kOffset + o.result.length; i < kOffset + original.size();
         ++i) {
      ASSERT_EQ(o.image[i], 0) << i;
    }
    const Bytes before = imageWith(original);
    EXPECT_EQ(slice(o.image, 0, kOffset), slice(before, 0, kOffset));
    const uint64_t end = kOffset + original.size();
    EXPECT_EQ(slice(o.image, end, before.size() - end),
              slice(before, end, before.size() - end));
  }

  void expectLeftForLackOfMemory(const Outcome& o, const Bytes& file) {
    EXPECT_EQ(o.result,
              FileResult::stored(static_cast<uint32_t>(file.size())));
    EXPECT_EQ(o.console,
              "\nFile DATA01.GZ;1 is too large for the memory available, "
              "left unchanged");
    EXPECT_EQ(o.kinds, std::vector<MessageKind>{MessageKind::kFileFailed});
    EXPECT_EQ(o.image, imageWith(file));
  }

  FaultyAllocator allocator;
};

TEST_F(RewriteTest, WritesTheKeptRecordsThenZeros) {
  const Bytes records = makeRecords(
      {kRate200, kRate20, kRate100, kRateTenth, kBadType, kRate200});
  const Bytes partial(700, 0x55);  // a partial record: it stays, last
  const Bytes file = gzipMember(concat({records, partial}), 1);
  // Of the six records, 0, 2 and 5 are above 50 Hz and go; 1 stays at offset 1024, and 3 and 4
  // stay side by side at 3072.
  const Bytes kept = concat({slice(records, 1024, 1024),      // 20 Hz
                             slice(records, 3 * 1024, 2048),  // 0.1 Hz, bad
                             partial});
  expectRewritten(run(file, 50), file, kept);
}

// A cut-short recording: 300 whole records and half of one more.
TEST_F(RewriteTest, KeepsTheHalfRecordAfterTheKeptOnes) {
  std::vector<RecordKind> kinds;
  for (int i = 0; i < 300; ++i) {
    kinds.push_back(i % 3 == 0 ? kRate20 : kRate200);
  }
  const Bytes records = makeRecords(kinds);
  const Bytes half = slice(makeRecords({kRate20}), 0, 512);
  const Bytes file = gzipMember(concat({records, half}), 1);
  Bytes kept;
  // Every third record stays, 0, 3, 6 up to 297: 100 records or 102400 bytes, before the 512 bytes
  // of the half one.
  for (size_t i = 0; i < kinds.size(); i += 3) {
    kept = concat({kept, slice(records, i * 1024, 1024)});
  }
  expectRewritten(run(file, 50), file, concat({kept, half}));
}

TEST_F(RewriteTest, FilesWithNoRecordLeftGetTheEmptyMember) {
  const Bytes file = gzipMember(makeRecords({kRate200, kRate100}), 1);
  const Outcome o = run(file, 50);
  expectRewritten(o, file, Bytes());
  Bytes empty(64);
  uint32_t length = 64;
  // With nothing kept the file still gets a valid member of no bytes, whose length is taken from
  // gzipBuffer, not fixed in the test.
  ASSERT_EQ(gzipBuffer(empty.data(), length, nullptr, 0), 0);
  EXPECT_EQ(o.result, FileResult::stored(length));
}

TEST_F(RewriteTest, KeepsEveryMemberHoweverLittleTheLastOneHolds) {
  // The last member's length field (one record) is far below what the
  // members hold together; all of them must come through.
  std::vector<RecordKind> many(5000, kRate20);
  const Bytes first = makeRecords(many);
  const Bytes last = makeRecords({kRateTenth});
  // Together the members hold 5001 * 1024 = 5121024 bytes, while the last length field says 1024.
  const Bytes file =
      concat({gzipMember(first, 9), gzipMember(last, 9)});
  Bytes kept = first;
  kept.insert(kept.end(), last.begin(), last.end());
  expectRewritten(run(file, 50), file, kept);
}

// Whatever follows the whole members that is not zeros may be data: the
// file is left exactly as it is, and says where the members end.
TEST_F(RewriteTest, LeavesAFileWithDataAfterItsMembers) {
  const Bytes first = gzipMember(makeRecords({kRate200, kRate20}), 1);
  Bytes damaged = gzipMember(makeRecords({kRate200}), 1);
  damaged[damaged.size() - 5] ^= 0x10;  // its length field
  const Bytes second = gzipMember(makeRecords({kRate200, kRate200}), 1);
  // Without its last 9 bytes the member lacks the 8-byte gzip trailer and the end of its deflate
  // data.
  const Bytes cut(second.begin(), second.begin() + second.size() - 9);
  const Bytes text = {'e', 'n', 'd', ' ', 'o', 'f', ' ', 'd', 'a', 'y', '\n'};
  const Bytes zerosThenMore = concat({Bytes(50, 0), Bytes{0x1F}});
  // The message names the end of the last whole member, also where zeros come before the other
  // data.
  const std::string end = std::to_string(first.size());
  for (const Bytes& after : {damaged, cut, text, zerosThenMore}) {
    const Bytes file = concat({first, after});
    const Outcome o = run(file, 50);
    EXPECT_EQ(o.result, FileResult::kept());
    EXPECT_EQ(o.console, "\nFile DATA01.GZ;1 has data after byte " + end +
                             " that does not uncompress, left unchanged");
    EXPECT_EQ(o.kinds, std::vector<MessageKind>{MessageKind::kFileFailed});
    EXPECT_EQ(o.image, imageWith(file));
  }
  // The rewrite's own zero padding is no data.
  const Bytes padded = concat({first, Bytes(300, 0)});
  expectRewritten(run(padded, 50), padded,
                  slice(makeRecords({kRate200, kRate20}), 1024, 1024));
}

TEST_F(RewriteTest, ReportsFailuresAsTheTablesSay) {
  const Bytes file = gzipMember(makeRecords({kRate200, kRate20}), 1);
  const Bytes garbage(3000, 0x33);
  // An empty file does not expand either. Its zero fill is a write of 0 bytes, which is whole, so
  // only the expansion error is reported.
  const Bytes zeros(0, 0);
  // The call numbers count from 0, and -1 means no fault. `console` and `kinds` are expected
  // without the kReason message that commitRewrite reports after a failed write.
  struct Case {
    const char* name;
    Bytes file;
    int shortReadCall;
    int shortWriteCall;
    const char* console;
    FileResult result;
    std::vector<MessageKind> kinds;
    bool extentZeroed;  // else untouched
  };
  const MessageKind kFile = MessageKind::kFileFailed;
  const MessageKind kImage = MessageKind::kImageFailed;
  const Case cases[] = {
      {"file reads short", file, 0, -1,
       "\nISO image read error. ISO file is bad", FileResult::kept(),
       {kImage}, false},
      {"not compressed", garbage, -1, -1,
       "\nFile DATA01.GZ;1 uncompress error", FileResult::erased(), {kFile},
       true},
      {"empty file", zeros, -1, -1, "\nFile DATA01.GZ;1 uncompress error",
       FileResult::erased(), {kFile}, true},
      {"zero fill writes short", garbage, -1, 0,
       "\nFile DATA01.GZ;1 uncompress error"
       "\nISO image write error. ISO file is bad",
       FileResult::erased(), {kFile, kImage}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImageFile fake(imageWith(c.file));
    fake.faults.shortReadCall = c.shortReadCall;
    fake.faults.shortWriteCall = c.shortWriteCall;
    // Short by the whole file, a faulty write changes nothing, so the last case expects the old
    // bytes although the record is erased.
    fake.faults.shortBy = c.file.size();  // nothing gets through
    const Outcome o = run(fake, static_cast<uint32_t>(c.file.size()), 50);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.console, c.console);
    EXPECT_EQ(o.kinds, c.kinds);
    Bytes expected = imageWith(c.file);
    if (c.extentZeroed) {
      std::fill(expected.begin() + kOffset,
                expected.begin() + kOffset + c.file.size(), 0);
    }
    EXPECT_EQ(o.image, expected);
  }
}

TEST_F(RewriteTest, WriteThatComesUpShortIsReported) {
  const Bytes file = gzipMember(makeRecords({kRate200, kRate20}), 1);
  FakeImageFile fake(imageWith(file));
  fake.faults.shortWriteCall = 0;
  // The member itself is whole and only its write is 10 bytes short. That is enough for an erased
  // record, since commitRewrite accepts nothing but `size` bytes written.
  fake.faults.shortBy = 10;
  const Outcome o = run(fake, static_cast<uint32_t>(file.size()), 50);
  EXPECT_EQ(o.result, FileResult::erased());
  EXPECT_EQ(o.console, "\nISO image write error. ISO file is bad");
  EXPECT_EQ(o.kinds, std::vector<MessageKind>{MessageKind::kImageFailed});
}

TEST_F(RewriteTest, MemoryThatCannotBeHadLeavesTheFileAndItsLength) {
  const Bytes records = makeRecords({kRate200, kRate20});
  // Big enough (its records hardly compress) to expand to six million.
  Bytes sixMillion = gzipMember(makeRecords(std::vector<RecordKind>(8, kRate20)), 1);
  // Claim six million expanded bytes in the length field.
  const uint32_t claimed = 6000000;
  // The gzip length field is the last four bytes, little endian. Deflate packs at most about 1032
  // to 1, so six million bytes need a member of some 5800 bytes.
  storeLittle32(sixMillion.data() + sixMillion.size() - 4, claimed);
  const Bytes file = gzipMember(records, 1);
  struct Case {
    const char* name;
    Bytes file;
    size_t largest;
    int failCall;
  };
  // The buffers are allocated in the order input, expanded, output, so failCall 0, 1 and 2 refuse
  // them in turn. The last case fails by size instead: 6000000 is above 5000000.
  const Case cases[] = {
      {"input", file, ~size_t{0}, 0},
      {"expanded", file, ~size_t{0}, 1},
      {"output", file, ~size_t{0}, 2},
      {"room from the trailer", sixMillion, 5000000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    allocator.largest = c.largest;
    allocator.failCall = c.failCall;
    // The cases share the allocator, so without a new count failCall would no longer name the same
    // allocation.
    allocator.calls = 0;
    expectLeftForLackOfMemory(run(c.file, 50), c.file);
  }
}

TEST_F(RewriteTest, ZlibShortOfMemoryLeavesTheFileAndItsLength) {
  const Bytes records = makeRecords({kRate200, kRate20});
  const Bytes file = gzipMember(records, 1);
  // Refused zlib memory must end in the lack-of-memory outcome; taken for a plain codec error, it
  // would have the file zeroed.
  FailingZlibAllocator zlibMemory;
  const int allocations = zlibMemory.refuseEachIn(
      [&] { return run(file, 50); },
      [&](const Outcome& o, bool refused) {
        if (refused) {
          expectLeftForLackOfMemory(o, file);
        } else {
          expectRewritten(o, file, slice(records, 1024, 1024));
        }
      });
  // Streams to expand and to compress, each with memory of its own.
  EXPECT_GE(allocations, 2);
}

TEST_F(RewriteTest, LengthFieldClaimingFourGigabytesCostsNoMoreThanThePayload) {
  const Bytes records = makeRecords({kRate200, kRate20, kRate20});
  Bytes file = gzipMember(records, 1);
  for (int i = 1; i <= 4; ++i) file[file.size() - i] = 0xFF;  // damaged: no member
  file = concat({gzipMember(records, 1), file});  // a whole member first
  // A single allocation above 16 MiB is refused. Room taken on the word of the length field, now
  // 4294967295, would end as lack of memory, with stored() and another message, not with kept().
  allocator.largest = 16 << 20;
  const Outcome o = run(file, 50);
  EXPECT_EQ(o.result, FileResult::kept());
  EXPECT_EQ(o.image, imageWith(file));
  EXPECT_NE(o.console.find("has data after byte"), std::string::npos)
      << o.console;
}

TEST_F(RewriteTest, LengthFieldBeyondTheImageCostsNoMemoryForIt) {
  const Bytes file = gzipMember(makeRecords({kRate20}), 1);
  FakeImageFile fake(imageWith(file));
  allocator.largest = 64 << 20;  // far below what the length field claims
  // The record claims 0xF0000000 = 4026531840 bytes. Asking for all that room before reading would
  // end as lack of memory; the read has to come up short first.
  const Outcome o = run(fake, 0xF0000000u, 50);
  EXPECT_EQ(o.result, FileResult::kept());
  EXPECT_EQ(o.console, "\nISO image read error. ISO file is bad");
  EXPECT_EQ(o.image, imageWith(file));
}

TEST_F(RewriteTest, ReadsLargeFilesInGrowingPieces) {
  // Stored, not compressed, so that the file itself passes 16 MiB.
  const Bytes file =
      gzipMember(makeRecords(std::vector<RecordKind>(17 * 1024, kRate200)), 0);
  ASSERT_GT(file.size(), 17u << 20);
  FakeImageFile fake(imageWith(file));
  const Outcome o = run(fake, static_cast<uint32_t>(file.size()), 50);
  // Two reads show that the input is taken in pieces. A wrong join would break the member and show
  // up as an expansion error.
  EXPECT_EQ(fake.reads, 2);
  expectRewritten(o, file, Bytes());
}

TEST_F(RewriteTest, MemberThatWouldNotFitLeavesTheFileAsItWas) {
  // Nothing is dropped, and the sync flush makes the new member a few bytes
  // longer than zlib's own single-call member of the same records: the
  // everyday case, worded as such.  Bytes after the last whole record are
  // no record: with them, still nothing is dropped.
  const Bytes records = makeRecords({kRate20, kRate20});
  // The second payload is 2148 bytes: its last 100 are in both the retained and the produced
  // count, so the two stay equal and the notice is the same.
  for (const Bytes& payload : {records, concat({records, Bytes(100, 7)})}) {
    const Bytes file = gzipMember(payload, 9);
    const Outcome o = run(file, 50);
    EXPECT_EQ(o.result, FileResult::stored(static_cast<uint32_t>(file.size())));
    EXPECT_EQ(o.console,
              "\nFile DATA01.GZ;1 has nothing to drop, left unchanged");
    EXPECT_EQ(o.kinds, std::vector<MessageKind>{MessageKind::kNotice});
    EXPECT_EQ(o.image, imageWith(file));
  }
}

// zlib pushed past its level 9: the largest hash and the longest searches.
Bytes harderGzipMember(const Bytes& in) {
  z_stream s = {};
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // 258 is the longest match deflate can code, so the search settles for nothing shorter, and it
  // follows chains of up to 32768 entries.
  deflateTune(&s, 258, 258, 258, 32768);
  Bytes out(in.size() + 1024);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A record goes, but the file was packed harder than level 9 packs what
// stays: it does not fit, which is not "nothing to drop".
TEST_F(RewriteTest, FileThatLosesRecordsAndStillWouldNotFitSaysSo) {
  Bytes payload;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    payload = concat({payload, makeRecord(kRate20, seed)});
  }
  // The last record's data again, at a rate that goes.
  payload = concat({payload, makeRecord(kRate200, 20)});
  const Bytes file = harderGzipMember(payload);
  const Outcome o = run(file, 50);
  EXPECT_EQ(o.result, FileResult::stored(static_cast<uint32_t>(file.size())));
  EXPECT_EQ(o.console,
            "\nFile DATA01.GZ;1 does not fit after recompression, left "
            "unchanged");
  EXPECT_EQ(o.kinds, std::vector<MessageKind>{MessageKind::kNotice});
  EXPECT_EQ(o.image, imageWith(file));
}

TEST_F(RewriteTest, SecondRunChangesNothing) {
  const Bytes file = gzipMember(
      makeRecords({kRate200, kRate20, kRate100, kRateTenth}), 1);
  const Outcome first = run(file, 50);
  ASSERT_EQ(first.result.record, FileResult::Record::kStore);
  FakeImageFile again(first.image);
  // The size is now the new member's length, without the zeros behind it. No record is above 50 Hz
  // any more, so the same payload packs to the same length, and a member exactly as long as the
  // file still fits.
  const Outcome second = run(again, first.result.length, 50);
  EXPECT_EQ(second.result, first.result);
  EXPECT_EQ(second.image, first.image);
}

TEST_F(RewriteTest, ReadsAndWritesBeyondFourGigabytes) {
  // Only the window around the extent is held in memory.
  class HighFile : public ImageFile {
   public:
    HighFile(uint64_t base, Bytes bytes) : base_(base), fake_(std::move(bytes)) {}
    uint64_t readAt(uint64_t offset, void* data, uint64_t length) override {
      // Offsets below the window read and write nothing, so a wrong offset comes out as a short
      // read or write.
      if (offset < base_) return 0;
      return fake_.readAt(offset - base_, data, length);
    }
    uint64_t writeAt(uint64_t offset, const void* data, uint64_t length) override {
      if (offset < base_) return 0;
      return fake_.writeAt(offset - base_, data, length);
    }
    const Bytes& bytes() const { return fake_.bytes; }
   private:
    uint64_t base_;
    FakeImageFile fake_;
  };
  const Bytes records = makeRecords({kRate200, kRate20});
  const Bytes file = gzipMember(records, 1);
  // 2200000 * 2048 = 4505600000 is above 4294967296. Cut to 32 bits it would be 210632704, below
  // the window, and the read would fail.
  const uint32_t extent = 2200000;  // 4.5 GB into the image
  HighFile high(uint64_t{extent} * kBlock, file);
  WorkerBuffers buffers;
  CollectingSink sink;
  const FileResult result = rewriteCompressedFile(
      high, "X.GZ;1", extent, kBlock, static_cast<uint32_t>(file.size()), 50,
      buffers, sink);
  EXPECT_EQ(sink.console(), "");
  ASSERT_EQ(result.record, FileResult::Record::kStore);
  EXPECT_EQ(expand(slice(high.bytes(), 0, result.length)),
            slice(records, 1024, 1024));
}

}  // namespace
