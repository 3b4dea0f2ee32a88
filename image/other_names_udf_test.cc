/*
 * Checks that the entries of a UDF file system sharing its files with an ISO 9660 tree take over
 * the lengths the primary root is given. Most tests skip the scan: they read the names with
 * namesOf, announce new lengths through follow, call flush, and compare the image with one patched
 * by the builder. The names must be read first, since an entry is matched by the place and length
 * its file had before the run. The last tests use the real scan and stop or fail it at each write,
 * then run it again. Images come from UdfBuilder, and most single-fault cases sit in one table,
 * kCases.
 */
#include "image/other_names.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/iso9660/root_directory.h"
#include "image/scan_image.h"
#include "image/udf/udf_tag.h"
#include "tests/collecting_sink.h"
#include "tests/fake_image_file.h"
#include "tests/iso_builder.h"
#include "tests/record_fixtures.h"
#include "tests/udf_builder.h"
#include "tests/zlib_fixtures.h"

namespace {

using namespace testfix;

// Gives each file its own recognisable bytes: seed 1 yields 1, 8, 15 and so on, wrapping at 256.
// They are no gzip data, which is no matter where the walk is done by hand.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) {
    data[i] = static_cast<uint8_t>(seed + i * 7);
  }
  return data;
}

// Both new lengths are below the old ones (5000 and, by default, 6000 bytes, three blocks each)
// and need different block counts: 2000 bytes take one block, 2500 take two.
constexpr uint32_t kCompanionLength = 2000;
constexpr uint32_t kTargetLength = 2500;
// Positions in the order build adds the files; the builder's offsets are asked for by these
// numbers, so the order there must not change.
constexpr size_t kCompanion = 0;
constexpr size_t kTarget = 1;

// Which of the two .GZ entries a case's run gives the new length.
enum class Follow { kBoth, kCompanionOnly, kNeither };

using Edit = std::function<void(Bytes&, const UdfBuilder&)>;

struct TargetFile {
  std::string name;
  size_t size;
};

// COMPANION.GZ (a file entry, one short_ad), the target as the case
// describes it, then README.TXT.  The walk is done by hand: it shortens
// both .GZ files of the primary root, the target from `targetBefore` (0:
// the length its UDF entry records).
struct Case {
  const char* name;
  Follow follow;
  UdfFileOptions target = {};
  UdfVolumeOptions volume = {};
  // Runs on the finished image, whereas moreFiles below runs on the builder before the image is
  // made.
  Edit edit = nullptr;
  TargetFile file = {"TARGET.GZ", 6000};
  std::function<void(UdfBuilder&)> moreFiles = nullptr;
  uint32_t targetBefore = 0;
};

UdfFileOptions described(UdfData data) {
  UdfFileOptions o;
  o.data = data;
  return o;
}
// The attributes are a number of bytes placed between the fixed part of the entry and its
// allocation descriptors, so they shift the place where the extent's length is stored.
UdfFileOptions extendedEntry(UdfData data, uint32_t attributes = 0) {
  UdfFileOptions o = described(data);
  o.extended = true;
  o.attributes = attributes;
  return o;
}
UdfFileOptions withAttributes(uint32_t attributes) {
  UdfFileOptions o;
  o.attributes = attributes;
  return o;
}
UdfFileOptions namedAs(uint8_t characteristics) {
  UdfFileOptions o;
  o.characteristics = characteristics;
  return o;
}
// The type goes in the top two bits of an extent's length field. Type 0 is recorded data; with any
// other type the field no longer equals the plain length.
UdfFileOptions ofExtentType(uint32_t type) {
  UdfFileOptions o;
  o.extentType = type;
  return o;
}
// An entry the primary root does not list, on the companion's extent.
UdfFileOptions onTheCompanionsExtent() {
  UdfFileOptions o;
  o.inPrimary = false;
  o.sharesExtentOf = kCompanion;
  return o;
}

UdfVolumeOptions recognisedBy(const char* nsr) {
  UdfVolumeOptions o;
  o.nsr = nsr;
  return o;
}
UdfVolumeOptions withMapOfType2() {
  UdfVolumeOptions o;
  o.secondMapOfType2 = true;
  return o;
}
// Identifiers so long that most span two blocks of the root.
UdfVolumeOptions longIdentifiers() {
  UdfVolumeOptions o;
  // 700 extra bytes make an identifier about 740 bytes long, so a 2048-byte block holds two whole
  // ones and the third crosses its end.
  o.identifierUse = 700;
  return o;
}
UdfVolumeOptions rootDataInEntry() {
  UdfVolumeOptions o;
  o.rootDataInEntry = true;
  return o;
}

// Flips a bit of the descriptor at `where`, its tag left as it was.
Edit flipBit(std::function<uint64_t(const UdfBuilder&)> where, uint32_t at) {
  // Which check fails depends on the offset: byte 4 is the tag's own checksum, while a byte beyond
  // the 16-byte tag upsets the CRC over the body. The offset is asked for only when the edit runs,
  // after the image is built.
  return [=](Bytes& image, const UdfBuilder& b) { image[where(b) + at] ^= 1; };
}
// Stores `value` (`size` bytes) in the descriptor at `where` and makes its
// tag whole again, so that only the field named is wrong.
Edit setField(std::function<uint64_t(const UdfBuilder&)> where, uint32_t at,
              uint32_t value, int size) {
  return [=](Bytes& image, const UdfBuilder& b) {
    const uint64_t descriptor = where(b);
    // Lowest byte first: 1880 in four bytes is stored as 58 07 00 00 in hexadecimal.
    for (int i = 0; i < size; ++i) {
      image[descriptor + at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // Must come after the bytes are stored, since the checksums cover them; otherwise the case
    // would fail on its tag and never reach the field it is about.
    sealTag(image, descriptor);
  };
}
// The table uses offsets within a file entry. Byte 172 is the size of its allocation descriptors,
// which begin at 176, so 1880 there would end at 2056, past the 2048-byte block. Byte 27 is the
// file type, and bytes 176 + 8 are the partition number of the first long_ad.
uint64_t targetEntry(const UdfBuilder& b) { return b.entryOffset(kTarget); }
uint64_t fileSet(const UdfBuilder& b) { return b.fileSetOffset(); }
uint64_t logicalVolume(const UdfBuilder& b) { return b.logicalVolumeOffset(); }
// Identifiers are numbered like the files, so 0 is COMPANION.GZ and 2 is README.TXT. Damage to
// either one costs the whole root, not just that file.
uint64_t companionName(const UdfBuilder& b) { return b.identifierOffset(0); }
uint64_t readmeName(const UdfBuilder& b) { return b.identifierOffset(2); }

// Listed in the primary root only, with length 0 but the target's start. Two primary records then
// share a start, and the names must still pick the one that has data.
void primaryEmptyOnTheTargetsExtent(UdfBuilder& b) {
  UdfFileOptions empty;
  empty.inUdf = false;
  empty.sharesExtentOf = kTarget;
  b.addFile("EMPTY.GZ", Bytes(), empty);
}

struct Fixture {
  UdfBuilder builder;
  Bytes image;
};

// The order matters: files are added in the order of kCompanion and kTarget, the image is built,
// then the edit is made, since it needs the final offsets.
Fixture build(const Case& c) {
  Fixture f{UdfBuilder(c.volume), {}};
  f.builder.addFile("COMPANION.GZ", pattern(5000, 1));
  f.builder.addFile(c.file.name, pattern(c.file.size, 2), c.target);
  f.builder.addFile("README.TXT", pattern(100, 3));
  if (c.moreFiles) c.moreFiles(f.builder);
  f.image = f.builder.build();
  if (c.edit) c.edit(f.image, f.builder);
  if (c.targetBefore != 0) {
    // Changes the primary record alone. In the case that uses it the record says 6000 while the
    // UDF entry keeps 100, so the two no longer describe the same file.
    f.builder.setPrimaryLength(f.image, kTarget, c.targetBefore);
  }
  return f;
}

uint32_t primaryLength(const Bytes& image, const UdfBuilder& builder,
                       size_t i) {
  return getLittle32(image, builder.primaryRecordOffset(i) + 10);
}

uint64_t primaryStart(const Bytes& image, const UdfBuilder& builder,
                      size_t i) {
  // Widened to 64 bits before the multiplication, which in 32 bits would wrap for extents from
  // block 2097152 (4 GiB) on.
  return uint64_t{getLittle32(image, builder.primaryRecordOffset(i) + 2)} *
         2048;
}

// The names of the image, read as a run reads them before its walk.
OtherNames namesOf(FakeImageFile& file, CollectingSink& sink) {
  RootDirectory root;
  EXPECT_TRUE(readRootDirectory(file, &root, sink));
  return OtherNames(file, root, sink);
}

// What the walk would have done to the two .GZ files: the names follow.
void walkByHand(const Case& c, const Fixture& f, OtherNames& names) {
  // Starts and old lengths are taken from the image as built, not from the file being changed, so
  // the same call can be repeated after a run. The primary records themselves are not touched
  // here.
  names.follow("COMPANION.GZ;1", primaryStart(f.image, f.builder, kCompanion),
               primaryLength(f.image, f.builder, kCompanion),
               kCompanionLength);
  // A target outside the primary root has no primary record, so there is no change to announce for
  // it.
  if (c.target.inPrimary) {
    names.follow(c.file.name, primaryStart(f.image, f.builder, kTarget),
                 primaryLength(f.image, f.builder, kTarget), kTargetLength);
  }
  names.flush();
}

// An entry outside the primary root lies on the companion's extent, so the companion's new length
// is the one that would apply to it.
uint32_t targetLengthFor(const Case& c) {
  return c.target.inPrimary ? kTargetLength : kCompanionLength;
}

constexpr Follow kBoth = Follow::kBoth;
constexpr Follow kCompanionOnly = Follow::kCompanionOnly;
constexpr Follow kNeither = Follow::kNeither;

// Three groups. First come layouts in which both entries follow. Then come cases in which
// something about the target alone rules it out and the companion must still follow, so one bad
// entry does not stop the others. In the last group the fault is in something both depend on, such
// as the file set or the root directory, and neither may change. Fields left out of a row keep the
// defaults of Case.
const Case kCases[] = {
    {"file entry, short_ad", kBoth},
    {"file entry, long_ad", kBoth, described(UdfData::kLongAd)},
    {"extended file entry", kBoth, extendedEntry(UdfData::kShortAd)},
    {"extended file entry, long_ad, extended attributes", kBoth,
     extendedEntry(UdfData::kLongAd, 24)},
    {"file entry with extended attributes", kBoth, withAttributes(40)},
    {"a hidden file", kBoth, namedAs(0x01)},
    {"NSR03", kBoth, {}, recognisedBy("NSR03")},
    {"root data inside its entry", kBoth, {}, rootDataInEntry()},
    {"identifiers spanning the root's blocks", kBoth, {}, longIdentifiers()},

    {"data inside its entry",
     kCompanionOnly,
     described(UdfData::kInEntry),
     {},
     nullptr,
     {"TARGET.GZ", 600}},
    {"two extents", kCompanionOnly, described(UdfData::kTwoExtents)},
    {"an extent allocated but not recorded", kCompanionOnly, ofExtentType(1)},
    {"no rewritten .GZ on its extent",
     kCompanionOnly,
     {},
     {},
     nullptr,
     {"TARGET.TXT", 6000}},
    {"an empty entry on a rewritten file's extent",
     kCompanionOnly,
     onTheCompanionsExtent(),
     {},
     nullptr,
     {"EMPTY.GZ", 0}},
    // An empty file given the target's extent names no data there.
    {"the primary root lists an empty file on its extent",
     kBoth,
     {},
     {},
     nullptr,
     {"TARGET.GZ", 6000},
     primaryEmptyOnTheTargetsExtent},
    // An entry that recorded another length than the primary record
    // before the run is some other file that starts on its extent.
    {"an entry shorter than the primary record",
     kCompanionOnly,
     {},
     {},
     nullptr,
     {"TARGET.GZ", 100},
     nullptr,
     6000},
    {"a deleted name", kCompanionOnly, namedAs(0x04)},
    {"a name marked as a directory", kCompanionOnly, namedAs(0x02)},
    {"bad tag checksum", kCompanionOnly, {}, {}, flipBit(targetEntry, 4)},
    {"bad descriptor CRC", kCompanionOnly, {}, {}, flipBit(targetEntry, 100)},
    {"tag location elsewhere",
     kCompanionOnly,
     {},
     {},
     setField(targetEntry, 12, 3, 4)},
    {"descriptors longer than the block",
     kCompanionOnly,
     {},
     {},
     setField(targetEntry, 172, 1880, 4)},
    {"long_ad in a partition with no map",
     kCompanionOnly,
     described(UdfData::kLongAd),
     {},
     setField(targetEntry, 176 + 8, 1, 2)},
    {"not a regular file",
     kCompanionOnly,
     {},
     {},
     setField(targetEntry, 27, 4, 1)},

    {"a partition map of type 2", kNeither, {}, withMapOfType2()},
    {"no NSR descriptor", kNeither, {}, recognisedBy("CDW02")},
    {"bad file set checksum", kNeither, {}, {}, flipBit(fileSet, 4)},
    {"logical blocks of 4096 bytes",
     kNeither,
     {},
     {},
     setField(logicalVolume, 212, 4096, 4)},
    {"a root identifier with a bad CRC",
     kNeither,
     {},
     {},
     flipBit(companionName, 40)},
    {"root identifiers spanning blocks, one bad",
     kNeither,
     {},
     longIdentifiers(),
     flipBit(readmeName, 40)},
};

// Checks each case twice: against an image patched by the builder, and field by field at fixed
// offsets, so an error shared by the builder and the code under test would still show.
TEST(UdfBridge, EntriesFollowThePrimaryRootWhereTheyParse) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f = build(c);
    const bool companionFollows = c.follow != kNeither;
    const bool targetFollows = c.follow == kBoth;
    // Copied after the case's edit, so the damage is expected to stay just as it was.
    Bytes expected = f.image;
    if (companionFollows) {
      f.builder.follow(expected, kCompanion, kCompanionLength);
    }
    if (targetFollows) f.builder.follow(expected, kTarget, targetLengthFor(c));
    FakeImageFile file(f.image);
    CollectingSink sink;
    // Has to come before walkByHand, as it takes in the places and lengths that follow is later
    // matched against.
    OtherNames names = namesOf(file, sink);
    walkByHand(c, f, names);
    EXPECT_TRUE(file.bytes == expected) << "image differs from the expected";
    // An entry or file system that is left alone is no error: nothing is printed even in the cases
    // with bad checksums.
    EXPECT_EQ(sink.console(), "");
    int writes = 0;
    for (const FakeImageFile::Access& a : file.accesses) {
      if (!a.write) continue;
      ++writes;
      // Each write must be one whole block that holds a file entry; the primary root, the
      // identifiers and the file data are not to be written.
      EXPECT_TRUE(f.builder.isEntryBlock(a.offset)) << "write at " << a.offset;
      EXPECT_EQ(a.length, 2048u);
    }
    // One write for each entry that follows: 2, 1 or 0.
    EXPECT_EQ(writes, int{companionFollows} + int{targetFollows});
    // The fields, read back where the format puts them.
    const uint64_t target = f.builder.entryOffset(kTarget);
    if (targetFollows) {
      const uint32_t length = targetLengthFor(c);
      // Start of the allocation descriptors: 216 + 24 = 240 for the extended entry with
      // attributes, 176 + 40 = 216 for the plain one.
      const uint32_t ads =
          (c.target.extended ? 216 : 176) + c.target.attributes;
      EXPECT_EQ(getLittle64(file.bytes, target + 56), length);
      // The top two bits of this field are the extent type; for recorded data they are 0, so the
      // whole field equals the length.
      EXPECT_EQ(getLittle32(file.bytes, target + ads), length);
      // The count of recorded blocks, rounded up: (2500 + 2047) / 2048 = 2. It is at byte 64 in a
      // file entry and at 72 in an extended one.
      EXPECT_EQ(getLittle64(file.bytes, target + (c.target.extended ? 72 : 64)),
                (length + 2047) / 2048);
      if (c.target.extended) {
        // The extended entry alone has an object size, kept at byte 64, where the plain entry has
        // its block count. It must change along with the length at 56.
        EXPECT_EQ(getLittle64(file.bytes, target + 64), length);
      }
      EXPECT_TRUE(tagWhole(file.bytes, target));
    }
    if (companionFollows) {
      const uint64_t companion = f.builder.entryOffset(kCompanion);
      EXPECT_EQ(getLittle64(file.bytes, companion + 56), kCompanionLength);
      EXPECT_TRUE(tagWhole(file.bytes, companion));
    }
  }
}

// Every descriptor the builder makes is whole, so that the table's edits
// break only what they name.
TEST(UdfBridge, BuilderMakesWholeDescriptors) {
  // With 700 extra bytes the root's first identifier takes 740 bytes and A.GZ's 744, so B.GZ's
  // starts at 1484 and ends at 2228, across the block boundary at 2048. This covers the sealing of
  // an identifier that lies in two blocks.
  UdfBuilder builder(UdfVolumeOptions{"NSR02", false, 700});
  builder.addFile("A.GZ", pattern(10, 1));
  builder.addFile("B.GZ", pattern(10, 2), {true});
  const Bytes image = builder.build();
  for (uint64_t at :
       {builder.entryOffset(0), builder.entryOffset(1),
        builder.rootEntryOffset(), builder.fileSetOffset(),
        builder.logicalVolumeOffset(), builder.identifierOffset(0),
        builder.identifierOffset(1), UdfBuilder::sectorOffset(256)}) {
    EXPECT_TRUE(tagWhole(image, at)) << "descriptor at " << at;
  }
  // B.GZ's identifier (744 bytes) starts in the root's first block and
  // ends in its second.
  EXPECT_EQ(builder.identifierOffset(1) % 2048, 740u + 744u);
}

TEST(UdfBridge, WritesNothingWhenEveryEntryHoldsItsLength) {
  const Case c = {"followed", kBoth, extendedEntry(UdfData::kLongAd)};
  Fixture f = build(c);
  FakeImageFile file(f.image);
  CollectingSink sink;
  OtherNames names = namesOf(file, sink);
  walkByHand(c, f, names);
  ASSERT_EQ(file.writes, 2);
  const Bytes once = file.bytes;
  // Announces the same changes again through the same object. The entries already hold the new
  // lengths, so the count of writes must stay at 2.
  walkByHand(c, f, names);
  EXPECT_EQ(file.writes, 2);
  EXPECT_TRUE(file.bytes == once);
  EXPECT_EQ(sink.console(), "");
}

TEST(UdfBridge, ReportsABlockThatCannotBeWritten) {
  const Case c = {"followed", kBoth};
  Fixture f = build(c);
  FakeImageFile file(f.image);
  // The companion's entry is written first and uses up the one write; the target's is then
  // refused. The file counts refused writes too, hence 2 below.
  file.faults.writesAllowed = 1;
  CollectingSink sink;
  OtherNames names = namesOf(file, sink);
  walkByHand(c, f, names);
  EXPECT_EQ(file.writes, 2);
  EXPECT_EQ(sink.console(), "\nWrite to ISO image error. ISO file is bad");
  ASSERT_EQ(sink.reasons.size(), 1u);
  EXPECT_EQ(sink.reasons[0],
            "a directory block (2048 bytes at byte " +
                std::to_string(f.builder.entryOffset(kTarget)) +
                ") could not be written");
  // The failed write must leave the target's entry as it was, without undoing the companion's.
  Bytes expected = f.image;
  f.builder.follow(expected, kCompanion, kCompanionLength);
  EXPECT_TRUE(file.bytes == expected);
}

// Throws for an unknown name, so a case renamed in the table fails here and cannot be skipped
// unnoticed.
const Case& caseNamed(const std::string& name) {
  for (const Case& c : kCases) {
    if (name == c.name) return c;
  }
  throw std::runtime_error("no case " + name);
}

struct ViewCase {
  const char* name;  // of the case in kCases
  std::vector<std::string> lines;
};

// A change is given by name, old start and old length, without the new length: a preview is made
// before that is known.
std::vector<OtherNames::Change> bothChanged(const Fixture& f) {
  return {{"COMPANION.GZ;1", primaryStart(f.image, f.builder, kCompanion),
           primaryLength(f.image, f.builder, kCompanion)},
          {"TARGET.GZ;1", primaryStart(f.image, f.builder, kTarget),
           primaryLength(f.image, f.builder, kTarget)}};
}

TEST(UdfBridge, DescribesWhatARunWouldDoAndWritesNothing) {
  const std::string two =
      "the UDF file system: a run updates 2 other names of changed .GZ files";
  const std::string one =
      "the UDF file system: a run updates 1 other name of changed .GZ files";
  const std::string left = "the UDF file system is left as it is: ";
  // A target that cannot follow only lowers the count from 2 to 1. A fault in the file system as a
  // whole replaces the count with a reason, and an image with no NSR descriptor is not taken for
  // UDF, so it gets no line at all.
  const ViewCase cases[] = {
      {"file entry, short_ad", {two}},
      {"extended file entry, long_ad, extended attributes", {two}},
      {"two extents", {one}},
      {"bad descriptor CRC", {one}},
      {"a partition map of type 2",
       {left + "it has a partition map of type 2"}},
      {"no NSR descriptor", {}},
      {"bad file set checksum",
       {left + "its file set descriptor does not parse"}},
      {"logical blocks of 4096 bytes",
       {left + "its blocks are of 4096 bytes, not 2048"}},
      {"a root identifier with a bad CRC",
       {left + "its root directory does not parse"}},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f = build(caseNamed(c.name));
    FakeImageFile file(f.image);
    CollectingSink sink;
    const OtherNames names = namesOf(file, sink);
    EXPECT_EQ(names.previewLines(bothChanged(f)), c.lines);
    // The line says what a run would do; neither reading the names nor asking for the preview may
    // write.
    EXPECT_EQ(file.writes, 0);
    EXPECT_TRUE(file.bytes == f.image);
  }
}

TEST(UdfBridge, AnImageWithoutUdfIsAbsent) {
  IsoBuilder builder;
  builder.addFile("DATA.GZ;1", pattern(3000, 4));
  FakeImageFile file(builder.build());
  const Bytes before = file.bytes;
  CollectingSink sink;
  OtherNames names = namesOf(file, sink);
  // A real change, from 3000 to 1000 bytes, on an image with no second file system: follow and
  // flush must accept it and do nothing.
  names.follow("DATA.GZ;1", builder.entry(0).dataOffset, 3000, 1000);
  names.flush();
  EXPECT_EQ(file.writes, 0);
  EXPECT_TRUE(file.bytes == before);
}

// Before the walk, the preview counts the entries that will follow, though
// none holds a length other than its own yet.
TEST(UdfBridge, APreviewCountsFollowersBeforeTheWalk) {
  UdfBuilder builder;
  builder.addFile("A.GZ", pattern(3000, 4));
  builder.addFile("B.GZ", pattern(3000, 5), {true, UdfData::kLongAd});
  builder.addFile("C.TXT", pattern(30, 6));
  const Bytes image = builder.build();
  FakeImageFile file(image);
  CollectingSink sink;
  const OtherNames names = namesOf(file, sink);
  std::vector<OtherNames::Change> changes;
  for (size_t i = 0; i < 3; ++i) {
    // C.TXT is passed as a change as well, with its right start and length, yet the expected count
    // is 2: matching place and length are not enough to make an entry a follower.
    changes.push_back({"F", primaryStart(image, builder, i),
                       primaryLength(image, builder, i)});
  }
  EXPECT_EQ(names.previewLines(changes),
            std::vector<std::string>{"the UDF file system: a run updates 2 "
                                     "other names of changed .GZ files"});
}

// --- the walk and the bridge together -----------------------------------

constexpr int32_t kMaxFrequency = 50;

// Files the walk shrinks (A, B), erases (BAD), leaves alone (README, and
// KEEP, which has nothing to drop), in a root whose identifiers span its
// blocks.
Bytes walkedImage(UdfBuilder& builder) {
  // The callers depend on this order: index 0 must shrink and index 2 must end empty. B.GZ has an
  // extended entry with a long_ad, so both kinds of entry take part.
  builder.addFile("A.GZ", gzipMember(makeRecords({kRate200, kRate20}), 1));
  builder.addFile("B.GZ",
                  gzipMember(makeRecords({kRate200, kRate20, kRate200}), 1),
                  {true, UdfData::kLongAd});
  builder.addFile("BAD.GZ", Bytes(700, 0x5C));
  builder.addFile("README.TXT", pattern(40, 7));
  builder.addFile("KEEP.GZ", gzipMember(makeRecords({kRate20}), 9));
  return builder.build();
}

struct Walked {
  Bytes image;
  int writes;
};

// Takes the faults for one run only; a second run starts from the returned image with a new file,
// buffers and sink, as a new process would. The write count includes writes that were refused.
Walked walkThenBridge(const Bytes& image, ImageFaults faults) {
  FakeImageFile file(image);
  file.faults = faults;
  WorkerBuffers buffers;
  CollectingSink sink;
  // The run: the walk, the supplementary trees, then the bridge.
  scanImageFile(file, kMaxFrequency, buffers, sink);
  return {file.bytes, file.writes};
}

TEST(UdfBridge, WalkThenBridgeGivesEveryEntryThePrimaryLength) {
  UdfBuilder builder(UdfVolumeOptions{"NSR02", false, 700});
  const Bytes image = walkedImage(builder);
  const Walked whole = walkThenBridge(image, ImageFaults());
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const uint32_t primary =
        getLittle32(whole.image, builder.primaryRecordOffset(i) + 10);
    EXPECT_EQ(getLittle64(whole.image, builder.entryOffset(i) + 56), primary);
    EXPECT_TRUE(tagWhole(whole.image, builder.entryOffset(i)));
  }
  // Keeps the loop above from passing on an unchanged image: A.GZ must be shorter than before and
  // BAD.GZ must be 0.
  EXPECT_LT(getLittle32(whole.image, builder.primaryRecordOffset(0) + 10),
            getLittle32(image, builder.primaryRecordOffset(0) + 10));
  EXPECT_EQ(getLittle32(whole.image, builder.primaryRecordOffset(2) + 10), 0u);
}

// Stopped after any write, a second run of the walk and the bridge ends
// where one uninterrupted run does.
TEST(UdfBridge, StopAfterEveryWriteThenRunAgain) {
  UdfBuilder builder(UdfVolumeOptions{"NSR02", false, 700});
  const Bytes image = walkedImage(builder);
  const Walked whole = walkThenBridge(image, ImageFaults());
  // Makes sure the loop below has enough places to stop at; with few writes it would prove little.
  ASSERT_GT(whole.writes, 5);
  // Running again on a finished image must change nothing, or the comparison after an interrupted
  // run would have no fixed end to aim at.
  EXPECT_TRUE(walkThenBridge(whole.image, ImageFaults()).image == whole.image);
  // Both ends are included: 0 lets nothing be written, and whole.writes is a run that is not cut
  // short.
  for (int allowed = 0; allowed <= whole.writes; ++allowed) {
    SCOPED_TRACE("stopped after " + std::to_string(allowed) + " writes");
    ImageFaults stop;
    stop.writesAllowed = allowed;
    const Walked cut = walkThenBridge(image, stop);
    const Walked again = walkThenBridge(cut.image, ImageFaults());
    EXPECT_TRUE(again.image == whole.image);
  }
}

// Whatever write of the run fails, or comes up short, a second run leaves
// every entry with its primary record's length and a whole tag.
TEST(UdfBridge, AnyWriteFailingThenRunAgainLeavesEveryEntryInStep) {
  UdfBuilder builder(UdfVolumeOptions{"NSR02", false, 700});
  const Bytes image = walkedImage(builder);
  // Counted in a run without faults, so that each of its writes gets its turn to fail.
  const int writes = walkThenBridge(image, ImageFaults()).writes;
  for (int call = 0; call < writes; ++call) {
    // One byte short leaves a block almost wholly written; the other value exceeds any request.
    // Unlike a limit on writes, this fault names a single call, so later ones can still succeed.
    for (uint64_t shortBy : {uint64_t{1}, ~uint64_t{0}}) {
      SCOPED_TRACE("write " + std::to_string(call) + " short by " +
                   std::to_string(shortBy));
      ImageFaults faults;
      faults.shortWriteCall = call;
      faults.shortBy = shortBy;
      const Bytes again =
          walkThenBridge(walkThenBridge(image, faults).image, ImageFaults())
              .image;
      for (size_t i = 0; i < 5; ++i) {
        // Compares the two trees with each other and not with an uninterrupted run: what is
        // required here is that they agree, whatever length the primary record ended up with.
        EXPECT_EQ(getLittle64(again, builder.entryOffset(i) + 56),
                  getLittle32(again, builder.primaryRecordOffset(i) + 10))
            << "entry " << i;
        EXPECT_TRUE(tagWhole(again, builder.entryOffset(i))) << "entry " << i;
      }
    }
  }
}

}  // namespace

