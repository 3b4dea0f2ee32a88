#include "image/scan_image.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/preview.h"
#include "image/walk/memory_budget.h"
#include "tests/collecting_sink.h"
#include "tests/fake_image_file.h"
#include "tests/iso_builder.h"
#include "tests/record_fixtures.h"
#include "tests/zlib_fixtures.h"

namespace {

using namespace testfix;

struct Walked {
  int result;
  std::string console;
  std::vector<MessageKind> kinds;
  std::vector<std::string> reasons;
};

Walked walk(FakeImageFile& file, double maxFrequency = 50) {
  WorkerBuffers buffers;
  CollectingSink sink;
  const int result = scanImageFile(file, maxFrequency, buffers, sink);
  return {result, sink.console(), sink.kinds, sink.reasons};
}

Bytes dataFile() {
  return gzipMember(makeRecords({kRate200, kRate20, kRate100}), 1);
}

// Bytes of `image` outside [from, from + length) must equal `before`'s.
void expectSameOutside(const Bytes& before, const Bytes& after,
                       std::vector<std::pair<uint64_t, uint64_t>> changes) {
  ASSERT_EQ(before.size(), after.size());
  for (uint64_t i = 0; i < before.size(); ++i) {
    bool mayChange = false;
    for (auto& c : changes) mayChange |= i >= c.first && i < c.first + c.second;
    if (!mayChange) {
      ASSERT_EQ(before[i], after[i]) << "byte " << i;
    }
  }
}

// An image that cannot be opened: the console's message as always, and
// the reason beside it, naming the image as the caller shows it; the same
// for a preview.
TEST(ScanImage, ImageThatCannotBeOpenedSaysWhyBesideTheMessage) {
  const std::string missing = ::testing::TempDir() + "/no_such_dir/x.iso";
  CollectingSink run;
  EXPECT_EQ(scanImage(missing.c_str(), 20, run, JobOptions(), "/shown/x.iso"),
            -1);
  CollectingSink preview;
  struct NoFiles : PreviewListener {
    void filePreviewed(const FilePreview&) override { ADD_FAILURE(); }
  } listener;
  EXPECT_EQ(previewImage(missing.c_str(), 20, preview, listener, JobOptions(),
                         "/shown/x.iso"),
            -1);
  for (const CollectingSink* sink : {&run, &preview}) {
    EXPECT_EQ(sink->console(), "\nCan not open ISO image");
    EXPECT_EQ(sink->kinds, std::vector<MessageKind>{MessageKind::kImageFailed});
    ASSERT_EQ(sink->reasons.size(), 1u);
    const std::string prefix = "cannot open /shown/x.iso: ";
    EXPECT_EQ(sink->reasons[0].rfind(prefix, 0), 0u) << sink->reasons[0];
    EXPECT_GT(sink->reasons[0].size(), prefix.size());
  }
}

TEST(ScanImage, ListsEveryNamedEntryAndRewritesTheMatchingFiles) {
  IsoBuilder builder;
  const Bytes data = dataFile();
  builder.addFile("README.TXT;1", Bytes(100, 'r'));
  builder.addFile("data01.gz;1", data);
  builder.addFile("log.gzip;1", Bytes(10, 'x'));  // matches, not gzip
  builder.addFile("DATA01.TGZ;1", data);          // no ".GZ" in it
  FakeImageFile file(builder.build());
  const Bytes before = file.bytes;
  const Walked s = walk(file);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.console,
            "\nREADME.TXT;1 100"
            "\ndata01.gz;1 " + std::to_string(data.size()) +
            "\nlog.gzip;1 10"
            "\nFile LOG.GZIP;1 uncompress error"
            "\nDATA01.TGZ;1 " + std::to_string(data.size()));
  const MessageKind kEntry = MessageKind::kEntry;
  EXPECT_EQ(s.kinds, (std::vector<MessageKind>{kEntry, kEntry, kEntry,
                                               MessageKind::kFileFailed, kEntry}));

  const PlacedEntry& gz = builder.entry(1);
  const uint32_t newLength = getLittle32(file.bytes, gz.recordOffset + 10);
  EXPECT_GT(newLength, 0u);
  EXPECT_LT(newLength, gz.size);
  EXPECT_EQ(getBig32(file.bytes, gz.recordOffset + 14), newLength);
  const PlacedEntry& log = builder.entry(2);
  EXPECT_EQ(getLittle32(file.bytes, log.recordOffset + 10), 0u);
  EXPECT_EQ(getBig32(file.bytes, log.recordOffset + 14), 0u);
  EXPECT_EQ(Bytes(file.bytes.begin() + log.dataOffset,
                  file.bytes.begin() + log.dataOffset + 10),
            Bytes(10, 0));
  expectSameOutside(before, file.bytes,
                    {{gz.recordOffset + 10, 8},
                     {log.recordOffset + 10, 8},
                     {gz.dataOffset, gz.size},
                     {log.dataOffset, log.size}});
}

TEST(ScanImage, DirectoriesAreListedButNeverRewrittenOrEntered) {
  IsoBuilder builder;
  // A subdirectory's extent holds records of its own; named like a .GZ
  // file, it must still keep every byte.
  Bytes subdirectory(2048, 0);
  const Bytes inner = directoryRecord("INNER.GZ;1", 40, 100);
  std::copy(inner.begin(), inner.end(), subdirectory.begin() + 68);
  builder.addFile("ARCHIVE.GZ", subdirectory, 0x02);
  builder.addFile("SUB", subdirectory, 0x02);
  FakeImageFile file(builder.build());
  const Bytes before = file.bytes;
  const Walked s = walk(file);
  EXPECT_EQ(s.console, "\nARCHIVE.GZ 2048\nSUB 2048");
  EXPECT_EQ(file.bytes, before);
}

TEST(ScanImage, WalksRecordsUpToTheBlockEdge) {
  // Records with no identifier fill the block silently, so that the named
  // record under test starts where each case wants it.
  struct Case {
    uint32_t namedAt;
    const char* console;
  };
  const Case cases[] = {
      {2013, "\nA. 7"},  // examined; its identifier is cut at the block end
      {2014, ""},        // 2014 + 34 = 2048: not examined
      {1000, "\nA.GZ;1 7\nFile A.GZ;1 uncompress error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.namedAt);
    Bytes image(40 * 2048, 0);
    putDescriptor(image, 2048, 20, 2048);
    const uint64_t root = 20 * 2048;
    uint32_t at = 0;
    while (at < c.namedAt) {
      const uint32_t length = std::min<uint32_t>(c.namedAt - at, 200);
      image[root + at] = static_cast<uint8_t>(length);  // identifier length 0
      at += length;
    }
    const Bytes named = directoryRecord("A.GZ;1", 30, 7, 0, 40);
    for (size_t i = 0; i < named.size() && c.namedAt + i < 2048; ++i) {
      image[root + c.namedAt + i] = named[i];
    }
    FakeImageFile file(image);
    EXPECT_EQ(walk(file).console, c.console);
  }
}

TEST(ScanImage, ZeroLengthRecordEndsOnlyItsBlock) {
  IsoBuilder builder(2048, 2);
  builder.addFile("ONE.TXT;1", Bytes(5, 1));
  builder.nextRootBlock();
  builder.addFile("TWO.TXT;1", Bytes(6, 2));
  Bytes image = builder.build();
  // A zero length after ONE hides a record placed behind it.
  const uint64_t after = builder.entry(0).recordOffset + 42;
  const Bytes hidden = directoryRecord("HIDDEN.TXT;1", 30, 9);
  std::copy(hidden.begin(), hidden.end(), image.begin() + after + 2);
  FakeImageFile file(image);
  const Walked s = walk(file);
  EXPECT_EQ(s.console, "\nONE.TXT;1 5\nTWO.TXT;1 6");
  EXPECT_EQ(file.writes, 2);
}

TEST(ScanImage, BlockStartingWithZeroEndsTheWalk) {
  IsoBuilder builder(2048, 3);
  builder.addFile("ONE.TXT;1", Bytes(5, 1));
  Bytes image = builder.build();
  // Block 2 holds an entry, but block 1 starts with a zero byte.
  const Bytes late = directoryRecord("LATE.TXT;1", 30, 9);
  std::copy(late.begin(), late.end(),
            image.begin() + builder.rootOffset() + 2 * 2048);
  FakeImageFile file(image);
  const Walked s = walk(file);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.console, "\nONE.TXT;1 5");
  // Blocks 0 and 1 are read, and nothing of block 2.
  const std::vector<uint64_t>& reads = file.readLog.offsets;
  EXPECT_NE(std::count(reads.begin(), reads.end(), builder.rootOffset() + 2048),
            0);
  EXPECT_EQ(std::count(reads.begin(), reads.end(),
                       builder.rootOffset() + 2 * 2048),
            0);
  EXPECT_EQ(file.writes, 1);  // block 0 only
}

TEST(ScanImage, CountsOnlyWholeRootBlocks) {
  struct Case {
    uint32_t blockSize;
    uint32_t rootLength;
    int blocksWalked;
  };
  const Case cases[] = {
      {2048, 2047, 0}, {2048, 2048, 1}, {2048, 3 * 2048 + 1024, 3},
      {512, 4 * 512, 4}, {1024, 1023, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rootLength);
    IsoBuilder builder(c.blockSize, 4);
    for (int k = 0; k < 4; ++k) {
      builder.addFile("F" + std::to_string(k) + ".TXT;1", Bytes(3, 1));
      builder.nextRootBlock();
    }
    Bytes image = builder.build();
    putDescriptor(image, c.blockSize, builder.rootOffset() / c.blockSize,
                  c.rootLength);
    FakeImageFile file(image);
    const Walked s = walk(file);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(file.writes, c.blocksWalked);
    std::string expected;
    for (int k = 0; k < c.blocksWalked; ++k) {
      expected += "\nF" + std::to_string(k) + ".TXT;1 3";
    }
    EXPECT_EQ(s.console, expected);
    EXPECT_EQ(file.bytes, image);
  }
}

// A length is the unsigned 32-bit number the record holds: past 2 GiB it
// shows as it is, never negative.
TEST(ScanImage, SizeFieldShowsUnsignedAndInLittleEndian) {
  for (const uint32_t size : {0x80000000u, 3000000000u, 0xFFFFFFFFu}) {
    IsoBuilder builder;
    builder.addFile("BIG.DAT;1", Bytes(1, 0));
    Bytes image = builder.build();
    // Only the little-endian half is read.
    putLittle32(image, builder.entry(0).recordOffset + 10, size);
    putBig32(image, builder.entry(0).recordOffset + 14, 5);
    FakeImageFile file(image);
    EXPECT_EQ(walk(file).console, "\nBIG.DAT;1 " + std::to_string(size));
  }
}

// Images that cannot be read from the start are rows of the bad-input
// table; a read that fails later is a fault of the file.
TEST(ScanImage, RootBlockThatReadsShortEndsTheWalkUnwritten) {
  IsoBuilder builder;
  builder.addFile("DATA.GZ;1", dataFile());
  const Bytes image = builder.build();
  FakeImageFile file(image);
  // The root's first block is read three times before the walk: for an
  // attribute of checksums there, for the files the walk will see, and
  // with the primary tree, for the other names of those files.  The walk's
  // own read is the fourth.
  file.faults.shortReadOffset = static_cast<int64_t>(builder.rootOffset());
  file.faults.shortReadNth = 3;
  const Walked s = walk(file);
  EXPECT_EQ(s.result, -1);
  EXPECT_EQ(s.console, "\nISO image read error. ISO file is bad");
  EXPECT_EQ(s.kinds, std::vector<MessageKind>{MessageKind::kImageFailed});
  EXPECT_EQ(file.writes, 0);
  EXPECT_EQ(file.bytes, image);
}

// Each read error says, beside the console's message, what could not be
// read and whether the image ends before it (cut short) or not (damaged).
TEST(ScanImage, ReadErrorsSayWhatCouldNotBeRead) {
  IsoBuilder builder(2048, 2);
  builder.addFile("DATA.GZ;1", dataFile());
  const Bytes image = builder.build();
  const PlacedEntry data = builder.entry(0);
  const uint64_t root = builder.rootOffset();
  const std::string dataBytes = std::to_string(data.size) + " bytes at byte " +
                                std::to_string(data.dataOffset);
  struct Case {
    const char* name;
    uint64_t cutAt;            // the image's length, or 0 to keep it whole
    int64_t shortReadOffset;  // the first read there comes up short; or -1
    std::string reason;
    int shortReadNth = 0;     // or that read there, 0-based
  } const cases[] = {
      {"cut in the descriptor", 33000, -1,
       "the volume descriptor (2048 bytes at byte 32768) could not be read: "
       "the image ends at byte 33000 (cut short?)"},
      {"descriptor damaged", 0, 32768,
       "the volume descriptor (2048 bytes at byte 32768) could not be read, "
       "though the image is " + std::to_string(image.size()) +
           " bytes long (a damaged file or medium?)"},
      // Read twice before the walk, as the first block is (but for
      // checksums, which look at the first block only).
      {"root block 1 damaged", 0, static_cast<int64_t>(root + 2048),
       "root directory block 1 (2048 bytes at byte " +
           std::to_string(root + 2048) + ") could not be read, though the "
           "image is " + std::to_string(image.size()) +
           " bytes long (a damaged file or medium?)",
       2},
      {"cut in the file", data.dataOffset + 10, -1,
       "file DATA.GZ;1 (" + dataBytes + ") could not be read: the image ends "
       "at byte " + std::to_string(data.dataOffset + 10) + " (cut short?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes cut = image;
    if (c.cutAt != 0) cut.resize(c.cutAt);
    FakeImageFile file(cut);
    file.faults.shortReadOffset = c.shortReadOffset;
    file.faults.shortReadNth = c.shortReadNth;
    const Walked s = walk(file);
    EXPECT_NE(s.console.find("\nISO image read error. ISO file is bad"),
              std::string::npos)
        << s.console;
    EXPECT_EQ(s.reasons, std::vector<std::string>{c.reason});
  }
}

TEST(ScanImage, BlockThatWritesShortIsReportedAndTheWalkGoesOn) {
  IsoBuilder builder(2048, 2);
  builder.addFile("ONE.TXT;1", Bytes(5, 1));
  builder.nextRootBlock();
  builder.addFile("TWO.TXT;1", Bytes(6, 2));
  FakeImageFile file(builder.build());
  file.faults.shortWriteCall = 0;
  const Walked s = walk(file);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.console,
            "\nONE.TXT;1 5\nWrite to ISO image error. ISO file is bad"
            "\nTWO.TXT;1 6");
  EXPECT_EQ(s.kinds[1], MessageKind::kImageFailed);
  EXPECT_EQ(file.writes, 2);
  // The fake has no system words for it.
  EXPECT_EQ(s.reasons,
            std::vector<std::string>{
                "a directory block (2048 bytes at byte " +
                std::to_string(builder.rootOffset()) + ") could not be written"});
}

// The supplementary tree's names follow their files after the files'
// bytes are written and before the root block that gives the files their
// own new lengths: a file that could not be read (its image cut short)
// keeps its record and its names theirs; a root block that could not be
// written back leaves the files' records behind their names, which the
// next run, finding the new members under the old lengths, catches up
// with.  Every walk here ends at the root's second block, which starts
// with 0: an end as normal as the root's last block.
TEST(ScanImage, SupplementaryNamesFollowBeforeTheRootBlock) {
  struct Case {
    const char* name;
    bool cutShort;       // the image ends inside LAST.GZ's bytes
    int shortWriteCall;  // -1: none
  };
  const Case cases[] = {
      {"whole image", false, -1},
      {"a file's bytes cut short", true, -1},
      // FIRST.GZ's write, LAST.GZ's, the supplementary block's, then the
      // root block's.
      {"root block not written back", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsoBuilder builder(2048, 2);
    builder.addSupplementaryTree();
    builder.addFile("FIRST.GZ;1", dataFile());
    builder.addFile("LAST.GZ;1", dataFile());
    Bytes image = builder.build();
    const PlacedEntry first = builder.entry(0);
    const PlacedEntry last = builder.entry(1);
    const PlacedEntry firstThere = builder.supplementaryEntry(0);
    const PlacedEntry lastThere = builder.supplementaryEntry(1);
    ASSERT_GT(last.dataOffset, first.dataOffset);
    ASSERT_EQ(image[builder.rootOffset() + 2048], 0);
    if (c.cutShort) image.resize(last.dataOffset + last.size / 2);
    FakeImageFile clean(image);
    walk(clean);
    const uint32_t thinned = getLittle32(clean.bytes, first.recordOffset + 10);
    EXPECT_LT(thinned, first.size) << "FIRST.GZ thinned";
    FakeImageFile file(image);
    file.faults.shortWriteCall = c.shortWriteCall;
    file.faults.shortBy = ~uint64_t{0};
    walk(file);
    EXPECT_EQ(getLittle32(file.bytes, firstThere.recordOffset + 10), thinned);
    EXPECT_EQ(getBig32(file.bytes, firstThere.recordOffset + 14), thinned);
    EXPECT_EQ(getLittle32(file.bytes, lastThere.recordOffset + 10),
              c.cutShort ? last.size
                         : getLittle32(clean.bytes, last.recordOffset + 10));
    EXPECT_EQ(getLittle32(file.bytes, first.recordOffset + 10),
              c.shortWriteCall >= 0 ? first.size : thinned);
    if (c.cutShort) {
      EXPECT_EQ(getLittle32(file.bytes, last.recordOffset + 10), last.size)
          << "a file that could not be read keeps its record";
    }
    walk(file);
    EXPECT_TRUE(file.bytes == clean.bytes) << "a second run catches up";
  }
}

// Hands out no memory at all.
class NoMemory : public Allocator {
 public:
  void* allocate(size_t) override { return nullptr; }
  void release(void*) override {}
};

TEST(ScanImage, FilesShortOfMemoryKeepTheirBytesAndLengths) {
  IsoBuilder builder;
  builder.addSupplementaryTree();
  builder.addFile("DATA01.GZ;1", dataFile());
  builder.addFile("data02.gz;1", dataFile());
  FakeImageFile file(builder.build());
  const Bytes before = file.bytes;
  NoMemory allocator;
  WorkerBuffers buffers(allocator);
  CollectingSink sink;
  EXPECT_EQ(scanImageFile(file, 50, buffers, sink), 0);
  const std::string size = std::to_string(dataFile().size());
  EXPECT_EQ(sink.console(),
            "\nDATA01.GZ;1 " + size +
                "\nFile DATA01.GZ;1 is too large for the memory available, "
                "left unchanged"
                "\ndata02.gz;1 " + size +
                "\nFile DATA02.GZ;1 is too large for the memory available, "
                "left unchanged");
  const MessageKind kEntry = MessageKind::kEntry;
  const MessageKind kFailed = MessageKind::kFileFailed;
  EXPECT_EQ(sink.kinds,
            (std::vector<MessageKind>{kEntry, kFailed, kEntry, kFailed}));
  EXPECT_EQ(file.bytes, before);
}

TEST(ScanImage, MissingImageIsReportedAndNotCreated) {
  const std::string path = ::testing::TempDir() + "/no-such-image.iso";
  CollectingSink sink;
  EXPECT_EQ(scanImage(path.c_str(), 20, sink), -1);
  EXPECT_EQ(sink.texts, std::vector<std::string>{"Can not open ISO image"});
  EXPECT_EQ(sink.kinds, std::vector<MessageKind>{MessageKind::kImageFailed});
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
}

}  // namespace

namespace {

// The buffers a caller lends keep a worker's compressor from run to run;
// a run at another level makes its own, so its members are its level's.
TEST(ScanImage, BuffersKeptFromRunToRunTakeEachRunsLevel) {
  IsoBuilder builder(2048, 1);
  std::vector<RecordKind> kinds;
  for (int i = 0; i < 300; ++i) kinds.push_back(i % 3 ? kRate20 : kRate200);
  builder.addFile("DATA.GZ;1", gzipMember(makeRecords(kinds), 1));
  const Bytes image = builder.build();
  const auto runAt = [&](int level, WorkerBuffers& buffers) {
    FakeImageFile file(image);
    CollectingSink sink;
    JobOptions options;
    options.level = level;
    EXPECT_EQ(scanImageFile(file, 50, buffers, sink, options), 0);
    return file.bytes;
  };
  WorkerBuffers kept;
  const Bytes fast = runAt(1, kept);
  const Bytes best = runAt(12, kept);
  WorkerBuffers fresh;
  EXPECT_TRUE(best == runAt(12, fresh));
  EXPECT_FALSE(best == fast);
  EXPECT_TRUE(fast == runAt(1, fresh));
}

}  // namespace

// A budget that stands for a limit of the process holds for a file that
// runs alone too: the file that needs more is left, as too large, and the
// files beside it are thinned, with one worker as with several.  Without
// the limit the same file runs alone past the budget, as always.
TEST(ScanImage, FileTooLargeForAHardBudgetIsLeftAndTheOthersThinned) {
  std::vector<RecordKind> many;
  for (int i = 0; i < 6000; ++i) many.push_back(i % 2 ? kRate200 : kRate20);
  IsoBuilder builder;
  builder.addFile("A.GZ;1", dataFile());
  builder.addFile("BIG.GZ;1", gzipMember(makeRecords(many), 9));
  builder.addFile("C.GZ;1", dataFile());
  const Bytes image = builder.build();
  constexpr uint64_t kBudget = 12u << 20;
  const std::string tooLarge =
      "\nFile BIG.GZ;1 is too large for the memory available, left unchanged";
  for (const bool hard : {true, false}) {
    for (const int workers : {1, 3}) {
      SCOPED_TRACE(std::string(hard ? "hard" : "soft") + ", " +
                   std::to_string(workers) + " workers");
      FakeImageFile file(image);
      InlineBuffers buffers(hard ? kBudget : 0);
      CollectingSink sink;
      JobOptions options;
      options.workers = workers;
      options.memoryBudget = kBudget;
      options.memoryCeiling = hard ? kBudget : 0;
      RunAccount account;
      options.account = &account;
      EXPECT_EQ(scanImageFile(file, 50, buffers.get(), sink, options), 0);
      EXPECT_EQ(sink.console().find(tooLarge) != std::string::npos, hard)
          << sink.console();
      ASSERT_EQ(account.files.size(), 3u);
      EXPECT_EQ(account.files[0].outcome, FileOutcome::kThinned);
      EXPECT_EQ(account.files[1].outcome,
                hard ? FileOutcome::kTooLarge : FileOutcome::kThinned);
      EXPECT_EQ(account.files[2].outcome, FileOutcome::kThinned);
      EXPECT_EQ(file.bytes == image, false);

      // The preview says so beforehand, from the same room.
      struct Files : PreviewListener {
        void filePreviewed(const FilePreview& f) override { all.push_back(f); }
        std::vector<FilePreview> all;
      } previewed;
      FakeImageFile copy(image);
      InlineBuffers previewBuffers(hard ? kBudget : 0);
      CollectingSink previewSink;
      options.account = nullptr;
      EXPECT_EQ(previewImageFile(copy, 50, previewBuffers.get(), previewSink,
                                 previewed, options),
                0);
      ASSERT_EQ(previewed.all.size(), 3u);
      EXPECT_EQ(previewed.all[1].expansion == ExpandOutcome::kNoMemory, hard);
      EXPECT_EQ(previewSink.console(), sink.console());
    }
  }
}

// With one worker the buffers are kept from file to file; under a ceiling
// what an earlier file left in them must not make a later file too large
// when it fits alone.
TEST(ScanImage, BuffersKeptFromAnEarlierFileDoNotMakeTheNextTooLarge) {
  // One record again and again: a small input that expands a lot; then
  // records of their own, stored: a large input.
  const Bytes one = makeRecord(kRate200, 1);
  Bytes repeated;
  for (int i = 0; i < 8000; ++i) {
    repeated.insert(repeated.end(), one.begin(), one.end());
  }
  std::vector<RecordKind> kinds;
  for (int i = 0; i < 4000; ++i) kinds.push_back(i % 2 ? kRate200 : kRate20);
  IsoBuilder builder;
  builder.addFile("P.GZ;1", gzipMember(repeated, 9));
  builder.addFile("Q.GZ;1", gzipMember(makeRecords(kinds), 0));
  const Bytes image = builder.build();
  // 13 MiB: Q alone fits, but not beside what P leaves in the buffers.
  for (const uint64_t ceiling : {uint64_t{13} << 20, uint64_t{0}}) {
    SCOPED_TRACE(ceiling);
    FakeImageFile file(image);
    InlineBuffers buffers(ceiling);
    CollectingSink sink;
    JobOptions options;
    options.memoryCeiling = ceiling;
    RunAccount account;
    options.account = &account;
    EXPECT_EQ(scanImageFile(file, 50, buffers.get(), sink, options), 0);
    ASSERT_EQ(account.files.size(), 2u);
    EXPECT_EQ(account.files[0].outcome, FileOutcome::kThinned);
    EXPECT_EQ(account.files[1].outcome, FileOutcome::kThinned)
        << sink.console();
  }
}
