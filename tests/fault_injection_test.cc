// Every read and every write of a small image fails or comes up short in
// turn, and the process is stopped after every single write: the run must
// do exactly what the failure rules say, and never more damage, with one
// worker and with several alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/scan_image.h"
#include "tests/collecting_sink.h"
#include "tests/fake_image_file.h"
#include "tests/image_model.h"
#include "tests/iso_builder.h"
#include "tests/record_fixtures.h"
#include "tests/zlib_fixtures.h"

namespace {

using namespace testfix;

// One worker, and more than this machine may have cores.
constexpr int kWorkerCounts[] = {1, 4};

constexpr int32_t kMaxFrequency = 50;

// Two directory blocks; files that shrink, fail to expand, stay whole and
// would not fit; a text file and a directory.
// The files both two-block images hold; `withEmpty` adds an empty file
// before README.TXT.
void addSmallImageFiles(IsoBuilder& builder, bool withEmpty) {
  builder.addFile("DATA1.GZ;1",
                  gzipMember(makeRecords({kRate200, kRate20, kRate100}), 1));
  builder.addFile("BAD.GZ;1", Bytes(700, 0x5C));
  if (withEmpty) builder.addFile("EMPTY.GZ;1", Bytes());
  builder.addFile("README.TXT;1", Bytes(40, 't'));
  builder.nextRootBlock();
  builder.addFile("data2.gz;1",
                  concat({gzipMember(makeRecords({kRate20, kRate200}), 1),
                          gzipMember(makeRecords({kRateTenth}), 1)}));
  builder.addFile("NOFIT.GZ;1", gzipMember(makeRecords({kRate20}), 9));
}

Bytes smallImage() {
  IsoBuilder builder(2048, 2);
  addSmallImageFiles(builder, false);
  builder.addFile("SUB.GZ", Bytes(2048, 0), 0x02);
  return builder.build();
}

// Smaller blocks, a file in three members, one whose records all go, and
// names in lower case.
Bytes smallBlockImage() {
  IsoBuilder builder(512, 2);
  builder.addFile("a.gz;1", concat({gzipMember(makeRecords({kRate20}), 1),
                                    gzipMember(makeRecords({kRate200}), 1),
                                    zlibStream(makeRecords({kRateTenth}))}));
  builder.addFile("B.GZ;1", gzipMember(makeRecords({kRate200, kRate100}), 1));
  builder.nextRootBlock();
  builder.addFile("C.GZ;1", gzipMember(makeRecords({kBadType, kRate40}), 1));
  return builder.build();
}

// The first image's files with a supplementary tree, as Joliet adds one;
// an empty file shares the extent of the file after it, as producers lay
// them out.
Bytes supplementaryTreeImage() {
  IsoBuilder builder(2048, 2);
  builder.addSupplementaryTree();
  addSmallImageFiles(builder, true);
  Bytes image = builder.build();
  const uint32_t readme =
      static_cast<uint32_t>(builder.entry(3).dataOffset / 2048);
  for (const PlacedEntry& e : {builder.entry(2), builder.supplementaryEntry(2)}) {
    putLittle32(image, e.recordOffset + 2, readme);
    putBig32(image, e.recordOffset + 6, readme);
  }
  return image;
}

// One file under several names: a second .GZ name in the root (a hard
// link), a text name of the same data in the root's next block, and the
// same three in the supplementary tree; and a name of another length on
// its extent, which is left.
Bytes hardLinkedImage() {
  IsoBuilder builder(2048, 2);
  builder.addSupplementaryTree();
  addSmallImageFiles(builder, false);  // DATA1 BAD README | data2 NOFIT
  builder.addFile("LINK.GZ;1", Bytes(10, 1));
  builder.addFile("NOTES.TXT;1", Bytes(10, 2));
  builder.addFile("OTHER.TXT;1", Bytes(10, 3));
  Bytes image = builder.build();
  const PlacedEntry data = builder.entry(0);
  const uint32_t extent = static_cast<uint32_t>(data.dataOffset / 2048);
  for (size_t i : {5, 6, 7}) {
    const uint32_t length = i == 7 ? 100 : data.size;
    for (const PlacedEntry& e :
         {builder.entry(i), builder.supplementaryEntry(i)}) {
      putLittle32(image, e.recordOffset + 2, extent);
      putBig32(image, e.recordOffset + 6, extent);
      putLittle32(image, e.recordOffset + 10, length);
      putBig32(image, e.recordOffset + 14, length);
    }
  }
  return image;
}

// Files whose kept records fill several chunks, for --chunked: one that
// shrinks, one in two members, and a small one and a damaged one between.
Bytes largeFileImage() {
  std::vector<RecordKind> kinds;
  for (int i = 0; i < 400; ++i) kinds.push_back(i % 3 == 0 ? kRate200 : kRate20);
  IsoBuilder builder(2048, 1);
  builder.addFile("BIG.GZ;1", gzipMember(makeRecords(kinds), 1));
  builder.addFile("SMALL.GZ;1", gzipMember(makeRecords({kRate20, kRate200}), 1));
  builder.addFile("BAD.GZ;1", Bytes(300, 0x33));
  const std::vector<RecordKind> half(kinds.begin(), kinds.begin() + 200);
  builder.addFile("TWO.GZ;1", concat({gzipMember(makeRecords(half), 1),
                                      gzipMember(makeRecords(half), 1)}));
  return builder.build();
}

struct RealRun {
  int result;
  Bytes image;
  std::string console;
  std::vector<uint64_t> readOffsets;
  int writes;
};

RealRun runWith(const Bytes& image, const ImageFaults& faults,
                int workers = 1, Members members = Members(),
                RunProgress* progress = nullptr) {
  FakeImageFile file(image);
  file.mayGrow = true;  // so that growing the image would show
  file.faults = faults;
  WorkerBuffers buffers;
  CollectingSink sink;
  JobOptions options;
  options.workers = workers;
  options.chunked = members.chunked;
  options.level = members.level;
  options.progress = progress;
  const int result =
      scanImageFile(file, kMaxFrequency, buffers, sink, options);
  return {result, file.bytes, sink.console(), file.readLog.offsets,
          file.writes};
}

void expectLikeTheModel(const Bytes& image, const ImageFaults& faults,
                        bool partialWrites, Members members = Members()) {
  const ModelRun model = modelRun(image, kMaxFrequency, faults, members);
  for (int workers : kWorkerCounts) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const RealRun real = runWith(image, faults, workers, members);
    EXPECT_EQ(real.result, model.result);
    EXPECT_EQ(real.console, model.console);
    EXPECT_TRUE(real.image == model.image)
        << "image differs from the model, first at byte "
        << std::distance(real.image.begin(),
                         std::mismatch(real.image.begin(), real.image.end(),
                                       model.image.begin(), model.image.end())
                             .first);
    EXPECT_EQ(checkOutcomes(image, real.image, kMaxFrequency, partialWrites,
                            members),
              "");
  }
}

TEST(FaultInjection, CleanRunDoesWhatTheModelDoes) {
  const Bytes image = smallImage();
  const RealRun real = runWith(image, ImageFaults());
  const std::vector<ModelFile> files = modelRewrittenFiles(image);
  ASSERT_EQ(files.size(), 4u);
  const auto size = [&](int i) { return std::to_string(files[i].size); };
  EXPECT_EQ(real.console,
            "\nDATA1.GZ;1 " + size(0) +
                "\nBAD.GZ;1 700\nFile BAD.GZ;1 uncompress error"
                "\nREADME.TXT;1 40\ndata2.gz;1 " + size(2) +
                "\nNOFIT.GZ;1 " + size(3) +
                "\nFile NOFIT.GZ;1 has nothing to drop, left unchanged"
                "\nSUB.GZ 2048");
  expectLikeTheModel(image, ImageFaults(), false);
  EXPECT_NE(real.image, image);
}

// Fails, then shortens by one byte, each read or each write in turn.
// Writes are made in the walk's order whatever the workers, so a call
// number names one; reads come in any order and are named by position.
// `lengthsMayLag`: where one of two root names of a file cannot be read,
// the other rewrites their data, and the first keeps its old length over
// the new member, as after a stop.
void everyCallInTurn(const Bytes& image, bool writes, int atLeast,
                     Members members = Members(), bool lengthsMayLag = false) {
  const RealRun clean = runWith(image, ImageFaults(), 1, members);
  const std::vector<uint64_t>& reads = clean.readOffsets;
  const int calls = writes ? clean.writes : static_cast<int>(reads.size());
  ASSERT_GE(calls, atLeast);
  for (int call = 0; call < calls; ++call) {
    for (uint64_t shortBy : {uint64_t{1}, ~uint64_t{0}}) {
      SCOPED_TRACE((writes ? "write " : "read ") + std::to_string(call) +
                   " short by " + std::to_string(shortBy));
      ImageFaults faults;
      if (writes) {
        faults.shortWriteCall = call;
      } else {
        faults.shortReadOffset = static_cast<int64_t>(reads[call]);
        faults.shortReadNth = static_cast<int>(
            std::count(reads.begin(), reads.begin() + call, reads[call]));
      }
      faults.shortBy = shortBy;
      expectLikeTheModel(image, faults, writes || lengthsMayLag, members);
    }
  }
}

TEST(FaultInjection, EveryReadFailingOrShortInTurn) {
  everyCallInTurn(smallImage(), false, 7);  // descriptor, 2 blocks, 4 files
  // and the descriptors, both roots again and the supplementary blocks
  // (a read of no bytes cannot come up short and is not counted)
  everyCallInTurn(supplementaryTreeImage(), false, 14);
  everyCallInTurn(hardLinkedImage(), false, 14, Members(), true);
}

TEST(FaultInjection, EveryWriteFailingOrShortInTurn) {
  everyCallInTurn(smallImage(), true, 5);  // 3 files (one zero fill), 2 blocks
  // and both supplementary blocks
  everyCallInTurn(supplementaryTreeImage(), true, 7);
  everyCallInTurn(hardLinkedImage(), true, 7);
}

void stopAfterEveryWrite(const Bytes& image, int workers,
                         Members members = Members()) {
  const RealRun whole = runWith(image, ImageFaults(), workers, members);
  ASSERT_GT(whole.writes, 3);
  EXPECT_TRUE(whole.image == runWith(image, ImageFaults(), 1, members).image);
  for (int allowed = 0; allowed <= whole.writes; ++allowed) {
    SCOPED_TRACE("stopped after " + std::to_string(allowed) + " writes");
    ImageFaults stop;
    stop.writesAllowed = allowed;
    const RealRun cut = runWith(image, stop, workers, members);
    EXPECT_TRUE(cut.image ==
                modelRun(image, kMaxFrequency, stop, members).image);
    for (const ModelFile& f : modelRewrittenFiles(image)) {
      const Expansion old = expandMembers(&image[f.dataOffset], f.size);
      if (!old.cleanPadded) continue;  // nothing to keep in it
      const uint32_t length = getLittle32(cut.image, f.recordOffset + 10);
      const Expansion now = expandMembers(&cut.image[f.dataOffset], length);
      const Bytes kept = modelKeptRecords(old.payload, kMaxFrequency);
      EXPECT_TRUE(now.payload == old.payload || now.payload == kept)
          << "file at " << f.dataOffset;
    }
    const RealRun again = runWith(cut.image, ImageFaults(), workers, members);
    EXPECT_TRUE(again.image == whole.image);
  }
}

// A stop after any write leaves every file expanding to its old or its kept
// records, and a complete second run then ends where an uninterrupted run
// does.  With several workers the image after a stop is the one the
// one-at-a-time run leaves at the same stop.
TEST(CrashConsistency, StopAfterEveryWriteThenRunAgain) {
  for (int workers : kWorkerCounts) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    for (const Bytes& image :
         {smallImage(), smallBlockImage(), supplementaryTreeImage(),
          hardLinkedImage()}) {
      stopAfterEveryWrite(image, workers);
    }
  }
}

// Whatever write fails, or comes up short, a complete second run leaves
// every other name of the file with the length its last root name,
// LINK.GZ, ends with (a fault in DATA1.GZ's own write may leave DATA1.GZ
// erased and LINK.GZ thinned from the bytes that did land): a name that
// could not be written, or a root block, leaves the file's record at its
// old length for the second run to catch up with.  The name of another
// length keeps its own.
TEST(CrashConsistency, AnyWriteFailingThenRunAgainLeavesNamesInStep) {
  IsoBuilder layout(2048, 2);  // the entries' places, as hardLinkedImage's
  layout.addSupplementaryTree();
  addSmallImageFiles(layout, false);
  for (const char* name : {"LINK.GZ;1", "NOTES.TXT;1", "OTHER.TXT;1"}) {
    layout.addFile(name, Bytes(10, 1));
  }
  layout.build();
  const Bytes image = hardLinkedImage();
  const int writes = runWith(image, ImageFaults()).writes;
  for (int call = 0; call < writes; ++call) {
    for (uint64_t shortBy : {uint64_t{1}, ~uint64_t{0}}) {
      SCOPED_TRACE("write " + std::to_string(call) + " short by " +
                   std::to_string(shortBy));
      ImageFaults faults;
      faults.shortWriteCall = call;
      faults.shortBy = shortBy;
      const Bytes again =
          runWith(runWith(image, faults).image, ImageFaults()).image;
      const uint32_t data =
          getLittle32(again, layout.entry(5).recordOffset + 10);
      for (const PlacedEntry& e :
           {layout.supplementaryEntry(0), layout.supplementaryEntry(5),
            layout.entry(6), layout.supplementaryEntry(6)}) {
        EXPECT_EQ(getLittle32(again, e.recordOffset + 10), data)
            << e.recordOffset;
        EXPECT_EQ(getBig32(again, e.recordOffset + 14), data) << e.recordOffset;
      }
      EXPECT_EQ(getLittle32(again, layout.entry(7).recordOffset + 10), 100u);
      EXPECT_TRUE(runWith(again, ImageFaults()).image == again)
          << "a third run changed it";
    }
  }
}

// With --chunked the files of several chunks come out as the model makes
// them in chunks, for one worker and several, whatever read or write fails
// and wherever the run stops (a stop within a chunked file's write too:
// writes cut short leave it as any file).
TEST(FaultInjection, ChunkedMembersWhateverFails) {
  const Bytes image = largeFileImage();
  const ModelRun chunked = modelRun(image, kMaxFrequency, ImageFaults(), true);
  // The option changes the members of several chunks, and only them.
  EXPECT_FALSE(chunked.image == modelRun(image, kMaxFrequency).image);
  EXPECT_TRUE(modelRun(smallImage(), kMaxFrequency, ImageFaults(), true).image ==
              modelRun(smallImage(), kMaxFrequency).image);
  expectLikeTheModel(image, ImageFaults(), false, true);
  everyCallInTurn(image, false, 5, true);  // descriptor, block, 4 files
  everyCallInTurn(image, true, 4, true);   // 3 files (one zero fill), block
}

TEST(CrashConsistency, StopInAChunkedRunThenRunAgain) {
  for (int workers : kWorkerCounts) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    stopAfterEveryWrite(largeFileImage(), workers, true);
  }
}

// The levels of --level: the fastest, --fast's and --best's.
constexpr int kLevels[] = {1, 6, 12};

// With --level every new member is libdeflate's at that level, as the model
// makes it with libdeflate directly, for one worker and several, whatever
// read or write fails; "does not fit" and "has nothing to drop" go by that
// member's length.
TEST(FaultInjection, LibdeflateMembersWhateverFails) {
  const Bytes image = smallImage();
  // The option changes the members, and the best level makes them smaller.
  EXPECT_FALSE(modelRun(image, kMaxFrequency, ImageFaults(),
                        Members::atLevel(6))
                   .image == modelRun(image, kMaxFrequency).image);
  const Bytes large = largeFileImage();
  const uint64_t bigLength = modelRewrittenFiles(large)[0].recordOffset + 10;
  EXPECT_LT(getLittle32(modelRun(large, kMaxFrequency, ImageFaults(),
                                 Members::atLevel(12))
                            .image,
                        bigLength),
            getLittle32(modelRun(large, kMaxFrequency).image, bigLength));
  // A file of zlib's level 9 that keeps every record does not fit as
  // zlib's flushed member, but fits as --best's, and is rewritten.
  const std::string nothingToDrop =
      "File NOFIT.GZ;1 has nothing to drop, left unchanged";
  EXPECT_NE(modelRun(image, kMaxFrequency).console.find(nothingToDrop),
            std::string::npos);
  EXPECT_EQ(modelRun(image, kMaxFrequency, ImageFaults(), Members::atLevel(12))
                .console.find(nothingToDrop),
            std::string::npos);
  for (int level : kLevels) {
    SCOPED_TRACE("level " + std::to_string(level));
    const Members members = Members::atLevel(level);
    expectLikeTheModel(image, ImageFaults(), false, members);
    expectLikeTheModel(large, ImageFaults(), false, members);
    expectLikeTheModel(supplementaryTreeImage(), ImageFaults(), false,
                       members);
  }
  everyCallInTurn(smallImage(), false, 7, Members::atLevel(6));
  everyCallInTurn(smallImage(), true, 5, Members::atLevel(6));
  everyCallInTurn(supplementaryTreeImage(), true, 7, Members::atLevel(12));
}

TEST(CrashConsistency, StopInALibdeflateRunThenRunAgain) {
  for (int workers : kWorkerCounts) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    for (int level : {6, 12}) {
      SCOPED_TRACE("level " + std::to_string(level));
      for (const Bytes& image : {smallImage(), largeFileImage()}) {
        stopAfterEveryWrite(image, workers, Members::atLevel(level));
      }
    }
  }
}

// Files whose kept records take the codec several pieces of input to
// compress, so that a display follows them: one above the piece, one of
// many pieces, one of several chunks.
Bytes metredFilesImage() {
  std::vector<RecordKind> kinds;
  for (int i = 0; i < 3600; ++i) kinds.push_back(i % 4 == 0 ? kRate200 : kRate20);
  IsoBuilder builder(2048, 1);
  builder.addFile("PIECES.GZ;1", gzipMember(makeRecords(kinds), 1));
  const std::vector<RecordKind> some(kinds.begin(), kinds.begin() + 1500);
  builder.addFile("TWO.GZ;1", concat({gzipMember(makeRecords(some), 1),
                                      gzipMember(makeRecords(some), 1)}));
  builder.addFile("BAD.GZ;1", Bytes(300, 0x33));
  return builder.build();
}

// Counting how far the work has got changes no byte of the run, whether the
// member is one stream fed in pieces or chunks on several workers, and the
// run ends with all it counted done.
TEST(FaultInjection, ProgressChangesNothingTheRunDoes) {
  const Bytes image = metredFilesImage();
  struct Making {
    const char* name;
    Members members;
  } const makings[] = {{"one stream", false},
                       {"chunked", true},
                       {"level 1", Members::atLevel(1)},
                       {"level 12", Members::atLevel(12)}};
  for (const Making& making : makings) {
    const ModelRun model =
        modelRun(image, kMaxFrequency, ImageFaults(), making.members);
    for (int workers : kWorkerCounts) {
      SCOPED_TRACE(std::string(making.name) + ", " + std::to_string(workers) +
                   " workers");
      RunProgress progress;
      const RealRun real =
          runWith(image, ImageFaults(), workers, making.members, &progress);
      EXPECT_EQ(real.console, model.console);
      EXPECT_TRUE(real.image == model.image) << "image differs from the model";
      EXPECT_EQ(progress.filesTotal.load(), 3u);
      EXPECT_EQ(progress.filesDone.load(), 3u);
      EXPECT_EQ(progress.credited(), progress.bytesTotal.load());
      EXPECT_EQ(progress.bytesDone.load(), progress.bytesTotal.load())
          << "credited more than the files' bytes";
      EXPECT_EQ(progress.fate(FileFate::kThinned), 2u);
      EXPECT_EQ(progress.fate(FileFate::kErased), 1u);
    }
  }
}

}  // namespace
