// Every read and every write of a small image fails or comes up short in
// turn, and the process is stopped after every single write: the run must
// do exactly what the failure rules say, and never more damage, with one
// worker and with several alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/scan_image.h"
#include "tests/fake_image_file.h"
#include "tests/image_model.h"
#include "tests/iso_builder.h"
#include "tests/record_fixtures.h"
#include "tests/zlib_fixtures.h"

namespace {

using namespace testfix;

constexpr int32_t kMaxFrequency = 50;
// One worker, and more than this machine may have cores.
constexpr int kWorkerCounts[] = {1, 4};

// Two directory blocks; files that shrink, fail to expand, stay whole and
// would not fit; a text file and a directory.
Bytes smallImage() {
  IsoBuilder builder(2048, 2);
  builder.addFile("DATA1.GZ;1",
                  gzipMember(makeRecords({kRate200, kRate20, kRate100}), 1));
  builder.addFile("BAD.GZ;1", Bytes(700, 0x5C));
  builder.addFile("README.TXT;1", Bytes(40, 't'));
  builder.nextRootBlock();
  builder.addFile("data2.gz;1",
                  concat({gzipMember(makeRecords({kRate20, kRate200}), 1),
                          gzipMember(makeRecords({kRateTenth}), 1)}));
  builder.addFile("NOFIT.GZ;1", gzipMember(makeRecords({kRate20}), 9));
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

struct RealRun {
  int result;
  Bytes image;
  std::string console;
  std::vector<uint64_t> readOffsets;
  int writes;
};

RealRun runWith(const Bytes& image, const ModelFaults& faults, int workers) {
  FakeImageFile file(image);
  file.mayGrow = true;  // so that growing the image would show
  file.shortReadCall = faults.shortReadCall;
  file.shortReadOffset = faults.shortReadOffset;
  file.shortReadNth = faults.shortReadNth;
  file.shortWriteCall = faults.shortWriteCall;
  file.shortBy = faults.shortBy;
  file.writesAllowed = faults.writesAllowed;
  RewriteBuffers buffers;
  WalkOptions options;
  options.workers = workers;
  ::testing::internal::CaptureStdout();
  const int result = scanImageFile(file, kMaxFrequency, buffers, options);
  return {result, file.bytes, ::testing::internal::GetCapturedStdout(),
          file.readOffsets, file.writes};
}

void expectLikeTheModel(const Bytes& image, const ModelFaults& faults,
                        bool partialWrites) {
  const ModelRun model = modelRun(image, kMaxFrequency, faults);
  for (int workers : kWorkerCounts) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const RealRun real = runWith(image, faults, workers);
    EXPECT_EQ(real.result, model.result);
    EXPECT_EQ(real.console, model.console);
    EXPECT_TRUE(real.image == model.image) << "image differs from the model";
    EXPECT_EQ(checkOutcomes(image, real.image, kMaxFrequency, partialWrites),
              "");
  }
}

TEST(FaultInjection, CleanRunDoesWhatTheModelDoes) {
  const Bytes image = smallImage();
  const RealRun real = runWith(image, ModelFaults(), 1);
  const std::vector<ModelFile> files = modelRewrittenFiles(image);
  ASSERT_EQ(files.size(), 4u);
  const auto size = [&](int i) { return std::to_string(files[i].size); };
  EXPECT_EQ(real.console,
            "\nDATA1.GZ;1 " + size(0) +
                "\nBAD.GZ;1 700\nFile BAD.GZ;1 uncompress error"
                "\nREADME.TXT;1 40\ndata2.gz;1 " + size(2) +
                "\nNOFIT.GZ;1 " + size(3) +
                "\nFile NOFIT.GZ;1 does not fit after recompression, left "
                "unchanged"
                "\nSUB.GZ 2048");
  expectLikeTheModel(image, ModelFaults(), false);
  EXPECT_NE(real.image, image);
}

// Fails, then shortens by one byte, each read or each write in turn.
// Writes are made in the walk's order whatever the workers, so a call
// number names one; reads come in any order and are named by position.
void everyCallInTurn(bool writes, int atLeast) {
  const Bytes image = smallImage();
  const RealRun clean = runWith(image, ModelFaults(), 1);
  const std::vector<uint64_t>& reads = clean.readOffsets;
  const int calls = writes ? clean.writes : static_cast<int>(reads.size());
  ASSERT_GE(calls, atLeast);
  for (int call = 0; call < calls; ++call) {
    for (uint64_t shortBy : {uint64_t{1}, ~uint64_t{0}}) {
      SCOPED_TRACE((writes ? "write " : "read ") + std::to_string(call) +
                   " short by " + std::to_string(shortBy));
      ModelFaults faults;
      if (writes) {
        faults.shortWriteCall = call;
      } else {
        faults.shortReadOffset = static_cast<int64_t>(reads[call]);
        faults.shortReadNth = static_cast<int>(
            std::count(reads.begin(), reads.begin() + call, reads[call]));
      }
      faults.shortBy = shortBy;
      expectLikeTheModel(image, faults, writes);
    }
  }
}

TEST(FaultInjection, EveryReadFailingOrShortInTurn) {
  everyCallInTurn(false, 7);  // descriptor, 2 blocks, 4 files
}

TEST(FaultInjection, EveryWriteFailingOrShortInTurn) {
  everyCallInTurn(true, 5);  // 3 files (one zero fill), 2 blocks
}

void stopAfterEveryWrite(const Bytes& image, int workers) {
  const RealRun whole = runWith(image, ModelFaults(), workers);
  ASSERT_GT(whole.writes, 3);
  EXPECT_TRUE(whole.image == runWith(image, ModelFaults(), 1).image);
  for (int allowed = 0; allowed <= whole.writes; ++allowed) {
    SCOPED_TRACE("stopped after " + std::to_string(allowed) + " writes");
    ModelFaults stop;
    stop.writesAllowed = allowed;
    const RealRun cut = runWith(image, stop, workers);
    EXPECT_TRUE(cut.image == modelRun(image, kMaxFrequency, stop).image);
    for (const ModelFile& f : modelRewrittenFiles(image)) {
      const Expansion old = expandMembers(&image[f.dataOffset], f.size);
      if (!old.cleanPadded) continue;  // nothing to keep in it
      const uint32_t length = getLittle32(cut.image, f.recordOffset + 10);
      const Expansion now = expandMembers(&cut.image[f.dataOffset], length);
      const Bytes kept = modelKeptRecords(old.payload, kMaxFrequency);
      EXPECT_TRUE(now.payload == old.payload || now.payload == kept)
          << "file at " << f.dataOffset;
    }
    const RealRun again = runWith(cut.image, ModelFaults(), workers);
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
    for (const Bytes& image : {smallImage(), smallBlockImage()}) {
      stopAfterEveryWrite(image, workers);
    }
  }
}

}  // namespace
