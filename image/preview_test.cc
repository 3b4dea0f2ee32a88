#include "image/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gzcodec/gzcodec.h"
#include "image/scan_image.h"
#include "tests/collecting_sink.h"
#include "tests/fake_image_file.h"
#include "tests/iso_builder.h"
#include "tests/record_fixtures.h"
#include "tests/zlib_fixtures.h"

namespace {

using namespace testfix;

struct CollectedFiles : PreviewListener {
  void filePreviewed(const FilePreview& file) override {
    files.push_back(file);
  }
  std::vector<FilePreview> files;
};

struct Preview {
  int result;
  CollectingSink sink;
  CollectedFiles listener;
};

// Previews `image` on a file that refuses every write.
void preview(const Bytes& image, double maxFrequency, Preview* out,
             Allocator& allocator = Allocator::system(),
             const JobOptions& options = JobOptions()) {
  FakeImageFile file(image);
  file.faults.writesAllowed = 0;
  WorkerBuffers buffers(allocator);
  out->result = previewImageFile(file, maxFrequency, buffers, out->sink,
                                 out->listener, options);
  EXPECT_EQ(file.writes, 0);
  EXPECT_TRUE(file.bytes == image);
}

// Two previews show and count the same.
void expectSame(const Preview& a, const Preview& b) {
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.sink.texts, b.sink.texts);
  EXPECT_EQ(a.sink.kinds, b.sink.kinds);
  ASSERT_EQ(a.listener.files.size(), b.listener.files.size());
  for (size_t i = 0; i < a.listener.files.size(); ++i) {
    const FilePreview& x = a.listener.files[i];
    const FilePreview& y = b.listener.files[i];
    SCOPED_TRACE(x.name);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.sections, y.sections);
    EXPECT_EQ(x.expansion, y.expansion);
    EXPECT_EQ(x.tally.found, y.tally.found);
    EXPECT_EQ(x.tally.kept, y.tally.kept);
    EXPECT_EQ(x.tally.undecodable, y.tally.undecodable);
    EXPECT_EQ(x.tally.bytesBefore, y.tally.bytesBefore);
    EXPECT_EQ(x.tally.byRate.size(), y.tally.byRate.size());
  }
}

struct RunResult {
  int result;
  CollectingSink sink;
  Bytes image;
};

void run(const Bytes& image, double maxFrequency, RunResult* out) {
  FakeImageFile file(image);
  WorkerBuffers buffers;
  out->result = scanImageFile(file, maxFrequency, buffers, out->sink);
  out->image = file.bytes;
}

// The run's messages without those only its compression can tell.
CollectingSink withoutNotices(const CollectingSink& sink) {
  CollectingSink kept;
  for (size_t i = 0; i < sink.texts.size(); ++i) {
    if (sink.kinds[i] != MessageKind::kNotice) {
      kept.report(sink.kinds[i], sink.texts[i]);
    }
  }
  return kept;
}

// The number of records in the member the run left at `entry`.
uint64_t recordsLeft(const Bytes& image, const PlacedEntry& entry) {
  const uint32_t length = getLittle32(image, entry.recordOffset + 10);
  const Expansion expanded =
      expandMembers(image.data() + entry.dataOffset, length);
  EXPECT_TRUE(expanded.clean);
  return expanded.payload.size() / 1024;
}

// A root of two blocks with every kind of entry a run treats apart.
struct MixedImage {
  IsoBuilder builder{2048, 2};
  Bytes image;
  MixedImage() {
    Bytes mixed = makeRecords({kRate200, kRate100, kRate40, kRate20, kRateTenth,
                               kBadType, kRate200, kRateMinus200});
    mixed.resize(mixed.size() + 300, 0x42);  // a partial record
    const Bytes firstHalf(mixed.begin(), mixed.begin() + 3000);
    const Bytes secondHalf(mixed.begin() + 3000, mixed.end());
    const Bytes slow = makeRecords({kRate20, kRateTenth, kRate20});
    const Bytes sections = gzipMember(makeRecords({kRate200}), 1);
    builder.addFile("README.TXT;1", Bytes(100, 'r'));  // 0
    builder.addFile("data01.gz;1", concat({gzipMember(firstHalf, 1),
                                           zlibStream(secondHalf)}));  // 1
    builder.addFile("SLOW.GZ;1", gzipMember(slow, 1));                 // 2
    builder.addFile("JUNK.GZ;1", Bytes(40, 'j'));                      // 3
    builder.addFile("ARCHIVE.GZ", Bytes(2048, 0), 0x02);               // 4
    builder.nextRootBlock();
    builder.addFile("BIG.GZ;1", Bytes(sections.begin(), sections.begin() + 9),
                    0x80);  // 5
    builder.addFile("BIG.GZ;1", Bytes(sections.begin() + 9, sections.end()));
    builder.addFile("ALLHIGH.GZ;1", gzipMember(makeRecords({kRate200}), 1));
    image = builder.build();
  }
};

// What the preview shows and counts is what the run does, at frequencies
// that keep everything, some and nothing.
TEST(Preview, ShowsTheRunsMessagesAndCountsWhatItKeeps) {
  const MixedImage mixed;
  for (double maxFrequency : {1000, 50, 20, 0, -300}) {
    SCOPED_TRACE(maxFrequency);
    Preview p;
    preview(mixed.image, maxFrequency, &p);
    RunResult r;
    run(mixed.image, maxFrequency, &r);
    EXPECT_EQ(p.result, r.result);
    const CollectingSink runShown = withoutNotices(r.sink);
    EXPECT_EQ(p.sink.texts, runShown.texts);
    EXPECT_EQ(p.sink.kinds, runShown.kinds);

    // data01, SLOW, JUNK, BIG (once, for its two sections), ALLHIGH.
    ASSERT_EQ(p.listener.files.size(), 5u);
    const std::vector<std::pair<size_t, size_t>> sieved = {
        {0, 1}, {1, 2}, {4, 7}};
    for (const auto& [file, entry] : sieved) {
      const FilePreview& f = p.listener.files[file];
      SCOPED_TRACE(f.name);
      ASSERT_EQ(f.expansion, ExpandOutcome::kExpanded);
      const PlacedEntry& placed = mixed.builder.entry(entry);
      // A file the run left as it was (it would not fit) keeps them all.
      const uint64_t kept =
          getLittle32(r.image, placed.recordOffset + 10) == placed.size
              ? f.tally.found
              : recordsLeft(r.image, placed);
      EXPECT_EQ(f.tally.kept, kept);
      EXPECT_EQ(f.tally.bytesAfter, kept * 1024 + f.tally.trailing);
    }
    EXPECT_EQ(p.listener.files[0].name, "DATA01.GZ;1");
    EXPECT_EQ(p.listener.files[0].tally.found, 8u);
    EXPECT_EQ(p.listener.files[0].tally.undecodable, 1u);
    EXPECT_EQ(p.listener.files[0].tally.bytesBefore, 8 * 1024 + 300u);
    EXPECT_EQ(p.listener.files[2].expansion, ExpandOutcome::kNotExpandable);
    EXPECT_TRUE(p.listener.files[3].sections);
  }
}

TEST(Preview, FilesItCannotReadOrHoldAreTheRunsToo) {
  IsoBuilder builder;
  builder.addFile("DATA01.GZ;1", gzipMember(makeRecords({kRate20}), 1));
  builder.addFile("GONE.GZ;1", gzipMember(makeRecords({kRate20}), 1));
  Bytes image = builder.build();
  // GONE.GZ's extent lies past the image's end.
  putLittle32(image, builder.entry(1).recordOffset + 2, 0x7FFFFF);
  Preview p;
  preview(image, 50, &p);
  RunResult r;
  run(image, 50, &r);
  EXPECT_EQ(p.sink.texts, withoutNotices(r.sink).texts);
  EXPECT_EQ(p.sink.kinds, withoutNotices(r.sink).kinds);
  EXPECT_EQ(p.sink.kinds.back(), MessageKind::kImageFailed);
  ASSERT_EQ(p.listener.files.size(), 2u);
  EXPECT_EQ(p.listener.files[1].expansion, ExpandOutcome::kReadShort);

  // No memory to hold either file: both would be left as they are.
  class NoMemory : public Allocator {
    void* allocate(size_t) override { return nullptr; }
    void release(void*) override {}
  } none;
  Preview starved;
  preview(builder.build(), 50, &starved, none);
  EXPECT_EQ(starved.sink.console(),
            "\nDATA01.GZ;1 " + std::to_string(builder.entry(0).size) +
                "\nFile DATA01.GZ;1 is too large for the memory available, "
                "left unchanged"
                "\nGONE.GZ;1 " +
                std::to_string(builder.entry(1).size) +
                "\nFile GONE.GZ;1 is too large for the memory available, "
                "left unchanged");
  ASSERT_EQ(starved.listener.files.size(), 2u);
  EXPECT_EQ(starved.listener.files[0].expansion, ExpandOutcome::kNoMemory);
}

JobOptions workersAndBudget(int workers, uint64_t budget) {
  JobOptions options;
  options.workers = workers;
  options.memoryBudget = budget;
  return options;
}

// Files worked on side by side, or waiting for memory, or run alone, come
// out as one after another.
TEST(Preview, SeveralWorkersShowWhatOneShows) {
  const MixedImage mixed;
  IsoBuilder many(2048, 3);
  for (int i = 0; i < 70; ++i) {
    if (i == 30 || i == 60) many.nextRootBlock();
    many.addFile("F" + std::to_string(i) + ".GZ;1",
                 gzipMember(makeRecords({kRate200, kRate20, kRateTenth}), 1));
  }
  Bytes cut = many.build();
  // The third root block cannot be read.
  cut.resize(many.entry(60).recordOffset - 100);
  for (const Bytes& image : {mixed.image, many.build(), cut}) {
    Preview one;
    preview(image, 50, &one);
    for (const JobOptions& options :
         {workersAndBudget(2, kDefaultMemoryBudget),
          workersAndBudget(4, kDefaultMemoryBudget),
          workersAndBudget(3, 12u << 20),  // one file at a time fits
          workersAndBudget(4, 1)}) {       // every file runs alone
      SCOPED_TRACE(options.workers);
      SCOPED_TRACE(options.memoryBudget);
      Preview several;
      preview(image, 50, &several, Allocator::system(), options);
      expectSame(one, several);
    }
  }
}

// A file that needs far more than it was expected to runs short beside
// another, and then runs again alone, as a run does: it is not reported
// as too large.
TEST(Preview, FileShortOfMemoryBesideOthersRunsAgainAlone) {
  Bytes same;
  const Bytes record = makeRecord(kRate20, 7);
  for (int i = 0; i < 16384; ++i) {
    same.insert(same.end(), record.begin(), record.end());
  }
  IsoBuilder builder;
  builder.addFile("A.GZ;1", gzipMember(same, 9));
  builder.addFile("B.GZ;1", gzipMember(same, 9));
  const Bytes image = builder.build();
  Preview one;
  preview(image, 50, &one);
  ASSERT_EQ(one.listener.files.size(), 2u);
  EXPECT_EQ(one.listener.files[1].tally.found, 16384u);
  Preview two;
  preview(image, 50, &two, Allocator::system(), workersAndBudget(2, 20u << 20));
  expectSame(one, two);
}

}  // namespace
