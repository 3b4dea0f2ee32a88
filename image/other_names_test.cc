/*
 * Runs the scan over small ISO images held in memory and checks that the file lengths in the
 * supplementary directory tree keep step with those in the primary one. Each test lays out an
 * image with IsoBuilder, may damage or relink some records, scans it, and reads the records back
 * from the changed bytes. The whole image is also compared with modelRun, which works from a copy
 * taken before the scan. Where a read has to fail, a clean run on the same bytes first finds that
 * read's call number, so edits must be made before the number is looked up.
 */
#include "image/other_names.h"

#include <gtest/gtest.h>

#include <functional>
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

// The limit given to the scan, the model and the outcome check alike; they can be compared only
// while they share it. With it a file of kRate200 and kRate20 records gets shorter.
constexpr int32_t kMaxFrequency = 50;

// Remembers where each read and each write went.
class RecordingImageFile : public FakeImageFile {
 public:
  using FakeImageFile::FakeImageFile;
  uint64_t readAt(uint64_t offset, void* data, uint64_t length) override {
    // Noted before the call is passed on, so a read that fails is listed too and an index in the
    // list is the call's number, counted from 0.
    readOffsets.push_back(offset);
    return FakeImageFile::readAt(offset, data, length);
  }
  uint64_t writeAt(uint64_t offset, const void* data,
                   uint64_t length) override {
    writeOffsets.push_back(offset);
    return FakeImageFile::writeAt(offset, data, length);
  }
  std::vector<uint64_t> readOffsets;
  std::vector<uint64_t> writeOffsets;
};

// All ones, an offset no image here reaches. readCallAt turns it into -1, which matches no call
// number.
constexpr uint64_t kNoFault = ~uint64_t{0};

// The call number of a clean run's first read at `offset`, for the fake's
// fault that makes exactly that read fail.
int readCallAt(const Bytes& image, uint64_t offset);

struct Run {
  int result;
  std::string console;
};

// Buffers and sink are new for each call, so a second walk of the same file can be influenced only
// by what the first left in the image.
Run walk(FakeImageFile& file) {
  WorkerBuffers buffers;
  CollectingSink sink;
  const int result = scanImageFile(file, kMaxFrequency, buffers, sink);
  return {result, sink.console()};
}

// An ISO 9660 record holds its data length twice, little-endian at byte 10 and big-endian at byte
// 14. Each reading through here also checks that the two agree, so an update of just one half
// fails the test.
uint32_t lengthAt(const Bytes& image, const PlacedEntry& entry) {
  const uint32_t little = getLittle32(image, entry.recordOffset + 10);
  EXPECT_EQ(getBig32(image, entry.recordOffset + 14), little)
      << "record at " << entry.recordOffset;
  return little;
}

// The extent is a block number, also stored in both byte orders (bytes 2 and 6). Both are set, so
// the record stays consistent and only its place changes.
void setExtent(Bytes& image, const PlacedEntry& record, uint32_t extent) {
  putLittle32(image, record.recordOffset + 2, extent);
  putBig32(image, record.recordOffset + 6, extent);
}

// One record over the limit and one under it: the scan has something to drop, yet the file does
// not end up empty.
Bytes shrinking() { return gzipMember(makeRecords({kRate200, kRate20}), 1); }

TEST(SupplementaryTrees, RecordsTakeTheFinalPrimaryLengths) {
  IsoBuilder builder(2048, 2);
  builder.addSupplementaryTree();
  builder.addFile("DATA1.GZ;1", shrinking());
  builder.addFile("BAD.GZ;1", Bytes(700, 0x5C));  // recorded empty
  builder.addFile("README.TXT;1", Bytes(40, 't'));
  builder.nextRootBlock();
  builder.addFile("NOFIT.GZ;1", gzipMember(makeRecords({kRate20}), 9));
  // Flag 0x02 marks a directory in ISO 9660, so this entry has a .GZ name but is no file to thin;
  // its length must stay as it is.
  builder.addFile("SUB.GZ", Bytes(2048, 0), 0x02);
  RecordingImageFile file(builder.build());
  // The scan changes file.bytes in place, so the model and the outcome check need this copy of the
  // image as it was.
  const Bytes before = file.bytes;
  EXPECT_EQ(walk(file).result, 0);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lengthAt(file.bytes, builder.supplementaryEntry(i)),
              lengthAt(file.bytes, builder.entry(i)));
  }
  // Equal lengths in both trees would also be found if the scan had done nothing. These two checks
  // rule that out: DATA1.GZ must have shrunk and BAD.GZ must be down to 0.
  EXPECT_LT(lengthAt(file.bytes, builder.entry(0)), builder.entry(0).size);
  EXPECT_EQ(lengthAt(file.bytes, builder.entry(1)), 0u);
  const ModelRun model = modelRun(before, kMaxFrequency);
  EXPECT_TRUE(file.bytes == model.image) << "image differs from the model";
  EXPECT_EQ(checkOutcomes(before, file.bytes, kMaxFrequency), "");

  // The second supplementary block has nothing that changed: it is never
  // written, nor is anything of the tree on a run that changes nothing.
  const uint64_t tree = builder.supplementaryRootOffset();
  // Counts the writes that start within the two 2048-byte blocks of the supplementary root. It
  // reads the list by reference, so after the clear below it counts the second run alone.
  const auto treeWrites = [&] {
    int n = 0;
    for (uint64_t at : file.writeOffsets) n += at >= tree && at < tree + 4096;
    return n;
  };
  EXPECT_EQ(treeWrites(), 1);
  file.writeOffsets.clear();
  const Bytes once = file.bytes;
  walk(file);
  EXPECT_TRUE(file.bytes == once);
  EXPECT_EQ(treeWrites(), 0);
}

// Works on its own copy of the image. The number fits the later faulty run because both runs make
// the same calls up to the one that fails; it must therefore be given the image as already edited.
int readCallAt(const Bytes& image, uint64_t offset) {
  if (offset == kNoFault) return -1;
  RecordingImageFile file(image);
  walk(file);
  for (size_t i = 0; i < file.readOffsets.size(); ++i) {
    if (file.readOffsets[i] == offset) return static_cast<int>(i);
  }
  // Without this a case whose read never happens would run with no fault and could pass without
  // testing anything.
  ADD_FAILURE() << "no read at " << offset;
  return -1;
}

// Cases in which no byte of the supplementary tree may change but, where
// `dataFollows`, DATA.GZ's length, though the walk shrinks DATA.GZ (or,
// when DATA.GZ cannot be read, leaves it alone).
TEST(SupplementaryTrees, LeftAloneWhereTheRuleDoesNotHold) {
  struct Case {
    const char* name;
    std::function<void(Bytes&, const IsoBuilder&)> edit;
    std::function<uint64_t(const IsoBuilder&)> failingRead;
    bool dataShrinks = true;
    bool dataFollows = false;
  };
  // Turns a byte offset into the block number a record stores: data at byte 40960 is extent 20.
  const auto extentOfData = [](const IsoBuilder& b) {
    return static_cast<uint32_t>(b.entry(0).dataOffset / 2048);
  };
  const auto noEdit = [](Bytes&, const IsoBuilder&) {};
  const auto noFault = [](const IsoBuilder&) { return kNoFault; };
  const Case cases[] = {
      // Another file that starts there, of another length, is left; the
      // data's own name still follows.
      {"a text file on the same extent",
       [&](Bytes& image, const IsoBuilder& b) {
         // Only the primary record of READ.ME is moved. The primary root then has two names of
         // different lengths, 40 bytes and DATA.GZ's, on one extent.
         setExtent(image, b.entry(1), extentOfData(b));
       },
       noFault, true, true},
      {"a nameless record on the same extent",
       [&](Bytes& image, const IsoBuilder& b) {
         // Byte 32 of a record is the length of its name; 0 leaves a record that claims the extent
         // but has no name.
         image[b.entry(1).recordOffset + 32] = 0;
         setExtent(image, b.entry(1), extentOfData(b));
       },
       noFault, true, true},
      {"a file that cannot be read", noEdit,
       [](const IsoBuilder& b) { return b.entry(0).dataOffset; }, false},
      // The names in the blocks that could be read still follow.
      {"a supplementary block that cannot be read", noEdit,
       [](const IsoBuilder& b) { return b.supplementaryRootOffset() + 2048; },
       true, true},
      {"supplementary block size 0",
       [](Bytes& image, const IsoBuilder&) {
         // Sector 17 holds the supplementary volume descriptor, and byte 128 in it the
         // little-endian half of the logical block size. The tree is laid out in 2048-byte blocks,
         // so with 0 here, or 4096 in the next case, its extents cannot be turned into offsets as
         // usual.
         putLittle16(image, 17 * 2048 + 128, 0);
       },
       noFault},
      {"supplementary block size 4096",
       [](Bytes& image, const IsoBuilder&) {
         putLittle16(image, 17 * 2048 + 128, 4096);
       },
       noFault},
      {"supplementary record of length 0",
       [](Bytes& image, const IsoBuilder& b) {
         // A record of length 0 names no data, even on DATA.GZ's extent, so it must stay 0 and not
         // be given the new length.
         putLittle32(image, b.supplementaryEntry(0).recordOffset + 10, 0);
         putBig32(image, b.supplementaryEntry(0).recordOffset + 14, 0);
       },
       noFault},
      {"supplementary descriptor after the terminator",
       [](Bytes& image, const IsoBuilder&) {
         // Swaps sectors 17 and 18. The terminator ends the descriptor set, so a supplementary
         // descriptor behind it is not part of the volume.
         std::swap_ranges(image.begin() + 17 * 2048,
                          image.begin() + 18 * 2048,
                          image.begin() + 18 * 2048);
       },
       noFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsoBuilder builder(2048, 2);
    builder.addSupplementaryTree();
    builder.addFile("DATA.GZ;1", shrinking());
    builder.addFile("READ.ME;1", Bytes(40, 't'));
    builder.addFile("EMPTY.GZ;1", Bytes());
    // LAST.TXT goes into a second root block, which gives the case with an unreadable second block
    // something to lose while DATA.GZ stays in the first.
    builder.nextRootBlock();
    builder.addFile("LAST.TXT;1", Bytes(30, 'l'));
    Bytes image = builder.build();
    c.edit(image, builder);
    FakeImageFile file(image);
    file.faults.shortReadCall = readCallAt(image, c.failingRead(builder));
    // A shortfall larger than any request's length. In cases without a fault the call number is -1
    // and this has no call to act on.
    file.faults.shortBy = ~uint64_t{0};
    walk(file);
    const uint32_t length =
        getLittle32(file.bytes, builder.entry(0).recordOffset + 10);
    // Shows that the walk did its part, so an untouched tree means the names were held back and
    // not that nothing had changed.
    if (c.dataShrinks) {
      EXPECT_LT(length, builder.entry(0).size);
    } else {
      EXPECT_EQ(length, builder.entry(0).size);
    }
    const uint64_t tree = builder.supplementaryRootOffset();
    // Starts from the edited image, so the damage a case did is expected to remain; at most
    // DATA.GZ's two length fields are replaced.
    Bytes expected = image;
    if (c.dataFollows) {
      const uint64_t data = builder.supplementaryEntry(0).recordOffset;
      putLittle32(expected, data + 10, length);
      putBig32(expected, data + 14, length);
    }
    EXPECT_TRUE(std::equal(expected.begin() + tree,
                           expected.begin() + tree + 4096,
                           file.bytes.begin() + tree))
        << "the supplementary tree changed";
    // The comparison above covers just the 4096 bytes of the tree; this one covers the rest. The
    // model is given the same faults so that it leaves out what the run could not read.
    EXPECT_TRUE(file.bytes == modelRun(image, kMaxFrequency, file.faults).image)
        << "image differs from the model";
  }
}

// Every name of a file the run thins follows it: hard links in the root,
// beside an empty file given the file's extent (whose length 0 names no
// data, and stays 0); a record is never made to claim more than it did.
TEST(SupplementaryTrees, EveryNameOfAThinnedFileFollowsIt) {
  struct Case {
    const char* name;
    std::function<void(Bytes&, const IsoBuilder&)> edit;
    // The supplementary lengths after the run, by entry: -1 for the
    // primary record's, -2 for its own, else the length itself.
    std::vector<int64_t> lengths;
    std::string reason = "";  // how standard error starts, when it says
  };
  // Moves entry i in both trees, so that its two records still agree with each other. LINK.GZ and
  // OTHER.GZ hold the same bytes as DATA.GZ, so a moved record already has the right length.
  const auto sameExtentAs0 = [](Bytes& image, const IsoBuilder& b, size_t i) {
    const uint32_t extent = static_cast<uint32_t>(b.entry(0).dataOffset / 2048);
    setExtent(image, b.entry(i), extent);
    setExtent(image, b.supplementaryEntry(i), extent);
  };
  const Case cases[] = {
      {"as laid out", [](Bytes&, const IsoBuilder&) {}, {-1, -1, -1}},
      {"an empty file on the data file's extent",
       [&](Bytes& image, const IsoBuilder& b) {
         sameExtentAs0(image, b, 2);
         for (const PlacedEntry& e : {b.entry(2), b.supplementaryEntry(2)}) {
           putLittle32(image, e.recordOffset + 10, 0);
           putBig32(image, e.recordOffset + 14, 0);
         }
       },
       {-1, -1, 0}},
      {"a hard link: a second name of the same file",
       [&](Bytes& image, const IsoBuilder& b) { sameExtentAs0(image, b, 1); },
       {-1, -1, -1}},
      // Some other file that starts there: left, and named.
      {"a supplementary record that says less than the new length",
       [](Bytes& image, const IsoBuilder& b) {
         putLittle32(image, b.supplementaryEntry(0).recordOffset + 10, 20);
         putBig32(image, b.supplementaryEntry(0).recordOffset + 14, 20);
       },
       {20, -1, -1},
       "/DATA.GZ;1 in the supplementary tree starts where DATA.GZ;1 does but "
       "records 20 bytes, not "},
      {"a supplementary record that says more than the file",
       [](Bytes& image, const IsoBuilder& b) {
         // 100 bytes more than the primary record gives, so this is taken for another file. The
         // length depends on the compressed size, which is why the case uses -2 and its expected
         // message stops before the number.
         const uint32_t more = b.entry(0).size + 100;
         putLittle32(image, b.supplementaryEntry(0).recordOffset + 10, more);
         putBig32(image, b.supplementaryEntry(0).recordOffset + 14, more);
       },
       {-2, -1, -1},
       "/DATA.GZ;1 in the supplementary tree starts where DATA.GZ;1 does but "
       "records "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsoBuilder builder(2048, 1);
    builder.addSupplementaryTree();
    builder.addFile("DATA.GZ;1", shrinking());
    builder.addFile("LINK.GZ;1", shrinking());
    builder.addFile("OTHER.GZ;1", shrinking());
    Bytes image = builder.build();
    c.edit(image, builder);
    FakeImageFile file(image);
    WorkerBuffers buffers;
    CollectingSink sink;
    scanImageFile(file, kMaxFrequency, buffers, sink);
    EXPECT_LT(lengthAt(file.bytes, builder.entry(0)), builder.entry(0).size);
    if (c.reason.empty()) {
      EXPECT_TRUE(sink.reasons.empty());
    } else {
      ASSERT_EQ(sink.reasons.size(), 1u);
      // rfind with position 0 can match only at the start, so this is a test for a prefix.
      EXPECT_EQ(sink.reasons[0].rfind(c.reason, 0), 0u) << sink.reasons[0];
    }
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      SCOPED_TRACE(i);
      // For {20, -1, -1} the first record must read 20 and the other two whatever their primary
      // records now say. A -2 is looked up in the image from before the run.
      const uint32_t expected =
          c.lengths[i] == -1   ? lengthAt(file.bytes, builder.entry(i))
          : c.lengths[i] == -2 ? lengthAt(image, builder.supplementaryEntry(i))
                               : static_cast<uint32_t>(c.lengths[i]);
      EXPECT_EQ(lengthAt(file.bytes, builder.supplementaryEntry(i)), expected);
    }
    EXPECT_TRUE(file.bytes == modelRun(image, kMaxFrequency).image)
        << "image differs from the model";
    EXPECT_EQ(checkOutcomes(image, file.bytes, kMaxFrequency), "");
  }
}

}  // namespace
