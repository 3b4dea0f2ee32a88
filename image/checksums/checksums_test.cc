#include "image/checksums/checksums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/scan_image.h"
#include "tests/collecting_sink.h"
#include "tests/fake_image_file.h"
#include "tests/iso_builder.h"

namespace {

using namespace testfix;

constexpr uint32_t kBlock = 2048;

// --- Formats on text real producers wrote ---

// A tree tag as xorriso 1.5.4 wrote it: its self sum is the producer's.
const char kRealTreeTag[] =
    "libisofs_tree_checksum_tag_v1 pos=25 range_start=0 range_size=25 "
    "next=183 md5=40828cacbb6c64280308edd87f462f57 "
    "self=b31f358459acceb42cb386f5e168abdb\n";

TEST(ChecksumFormats, ReadsARealTagAndItsSelfSum) {
  uint8_t block[kBlock] = {};
  std::memcpy(block, kRealTreeTag, std::strlen(kRealTreeTag));
  ChecksumTag tag;
  ASSERT_EQ(parseChecksumTag(block, &tag), TagParse::kTag);
  EXPECT_EQ(tag.kind, TagKind::kTree);
  EXPECT_EQ(tag.pos, 25u);
  EXPECT_EQ(tag.rangeStart, 0u);
  EXPECT_EQ(tag.rangeSize, 25u);
  EXPECT_EQ(tag.next, 183u);
  EXPECT_EQ(md5Hex(tag.md5), "40828cacbb6c64280308edd87f462f57");
  EXPECT_EQ(tag.lineEnd, std::strlen(kRealTreeTag));
}

TEST(ChecksumFormats, DamagedTagLines) {
  const struct {
    const char* what;
    size_t at;  // in kRealTreeTag
    char put;
    TagParse expected;
  } kCases[] = {
      {"md5 digit changed", 89, '0', TagParse::kDamaged},
      {"self digit changed", 130, '0', TagParse::kDamaged},
      {"pos not a number", 34, 'x', TagParse::kDamaged},
      {"newline missing", sizeof kRealTreeTag - 2, ' ', TagParse::kDamaged},
      {"name changed", 0, 'L', TagParse::kNone},
  };
  for (const auto& c : kCases) {
    uint8_t block[kBlock] = {};
    std::memcpy(block, kRealTreeTag, std::strlen(kRealTreeTag));
    ASSERT_NE(block[c.at], static_cast<uint8_t>(c.put)) << c.what;
    block[c.at] = static_cast<uint8_t>(c.put);
    ChecksumTag tag;
    EXPECT_EQ(parseChecksumTag(block, &tag), c.expected) << c.what;
  }
}

// The text implantisomd5 1.2.3 wrote into an image of 1.2 MB (spaces
// squeezed out of the tail only).
const char kRealImplanted[] =
    "ISO MD5SUM = 992db28f8038997b806bf9443ff62ba5;SKIPSECTORS = 15;"
    "RHLISOSTATUS=0;FRAGMENT SUMS = "
    "40751a3fdc52a58c31c8ab49addbfb95e6b35a1394a2199aa3a7a847cbb9;"
    "FRAGMENT COUNT = 20;THIS IS NOT THE SAME AS RUNNING MD5SUM ON THIS ISO!!";

TEST(ChecksumFormats, ImplantedTextReadAndWrittenAsTheToolDoes) {
  std::vector<uint8_t> area(kAppUseSize, ' ');
  std::memcpy(area.data(), kRealImplanted, std::strlen(kRealImplanted));
  ImplantedSum sum;
  ASSERT_TRUE(parseImplantedSum(area.data(), &sum));
  EXPECT_EQ(sum.md5Hex, "992db28f8038997b806bf9443ff62ba5");
  EXPECT_EQ(sum.skipSectors, 15);
  EXPECT_EQ(sum.fragmentCount, 20);
  EXPECT_EQ(sum.supported, 0);
  EXPECT_EQ(sum.fragmentSums,
            "40751a3fdc52a58c31c8ab49addbfb95e6b35a1394a2199aa3a7a847cbb9");
  // Made again, only the digest and the fragment characters change, and a
  // key this reader does not know stays where it was.
  const char kUnknown[] = "ODD KEY = 7;";
  std::memcpy(area.data() + 300, kUnknown, std::strlen(kUnknown));
  std::vector<uint8_t> expected = area;
  const std::string digest(32, 'e');
  const std::string fragments(60, '1');
  std::copy(digest.begin(), digest.end(), expected.begin() + 13);
  const size_t fragmentsAt =
      std::string(kRealImplanted).find("FRAGMENT SUMS = ") + 16;
  std::copy(fragments.begin(), fragments.end(),
            expected.begin() + fragmentsAt);
  EXPECT_EQ(restampImplantedSum(area.data(), digest, fragments), expected);
  EXPECT_EQ(restampImplantedSum(area.data(), sum.md5Hex, sum.fragmentSums),
            area);
}

// The area read as checkisomd5 1.2 reads it: numbers as strtol reads them,
// zero bytes skipped over, a key given again read again until all five
// have been read once, and the copy read is the copy made anew.
TEST(ChecksumFormats, ImplantedTextReadAsTheCheckerReadsIt) {
  const std::string real = kRealImplanted;
  const std::string md5 = "ISO MD5SUM = 992db28f8038997b806bf9443ff62ba5;";
  const std::string tail = real.substr(md5.size());  // from SKIPSECTORS on
  const std::string other = "ISO MD5SUM = " + std::string(32, '0') + ";";
  const std::string noFragments = md5 + "SKIPSECTORS = 15;";
  struct Case {
    const char* what;
    std::string text;
    bool parses;
    int64_t skip;
    size_t md5At;  // where the digits read start
  } const cases[] = {
      {"as implantisomd5 writes it", real, true, 15, 13},
      {"a sign", md5 + "SKIPSECTORS = +15;" + tail.substr(17), true, 15, 13},
      {"blanks before the number", md5 + "SKIPSECTORS =   15;", true, 15, 13},
      {"a negative count", md5 + "SKIPSECTORS = -3;", true, -3, 13},
      {"no digits: strtol's 0", md5 + "SKIPSECTORS = ;", true, 0, 13},
      {"a count past 64 bits: clamped",
       md5 + "SKIPSECTORS = 99999999999999999999;", true, INT64_MAX, 13},
      {"a unit after the number: not taken", md5 + "SKIPSECTORS = 15x;", false,
       15, 13},
      {"a zero byte ends a number", md5 + "SKIPSECTORS = 15" + '\0' + "zz;",
       true, 15, 13},
      {"a zero byte between keys", md5 + '\0' + "SKIPSECTORS = 15;", true, 15,
       13},
      {"the sum given twice: the second read", other + real, true, 15,
       other.size() + 13},
      {"the sum again after all five: the first read",
       real + ";" + other + "SKIPSECTORS = 3;", true, 15, 13},
      {"again before the fragment count: the second read",
       noFragments + other, true, 15, noFragments.size() + 13},
      {"no skip count", md5, false, 20, 13},
      {"the sum running into the last byte",
       std::string(kAppUseSize - 40, ' ') + md5 + "SKIPSECTORS = 15;", false,
       20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> area(kAppUseSize, ' ');
    std::copy_n(c.text.begin(), std::min(c.text.size(), area.size()),
                area.begin());
    ImplantedSum sum;
    ASSERT_EQ(parseImplantedSum(area.data(), &sum), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(sum.skipSectors, c.skip);
    EXPECT_EQ(sum.md5At, c.md5At);
    EXPECT_EQ(sum.md5Hex, std::string(area.begin() + c.md5At,
                                      area.begin() + c.md5At + 32));
    // Made anew, only the copy read changes.
    const std::string digest(32, 'e');
    std::vector<uint8_t> expected = area;
    std::copy(digest.begin(), digest.end(), expected.begin() + c.md5At);
    const std::vector<uint8_t> made =
        restampImplantedSum(area.data(), digest, "");
    EXPECT_TRUE(made == expected);
    ImplantedSum again;
    ASSERT_TRUE(parseImplantedSum(made.data(), &again));
    EXPECT_EQ(again.md5Hex, digest);
  }
}

TEST(ChecksumFormats, FragmentCharactersTakePrintfsFirstDigit) {
  Md5Digest d{};
  d[0] = 0x0c;  // one digit: "c"
  d[1] = 0xa7;  // two: the first, "a"
  d[2] = 0x10;
  EXPECT_EQ(fragmentChars(d, 3), "ca1");
}

// --- Hand-made images ---

// An image the way a producer with checksums lays it out: the superblock
// tag right after the volume descriptors and the root (a placeholder file
// holds its block), the tree tag after it, the data, the session tag
// last; and an implanted sum over the whole image.
struct TaggedImage {
  Bytes bytes;
  uint32_t superblockTag, treeTag, sessionTag;
  PlacedEntry gz, text;
};

std::string tagLine(const char* name, uint32_t pos, uint32_t start,
                    const std::string& extra, const Md5Digest& md5) {
  std::string line = std::string(name) + " pos=" + std::to_string(pos) +
                     " range_start=" + std::to_string(start) +
                     " range_size=" + std::to_string(pos - start) + extra +
                     " md5=" + md5Hex(md5);
  return line + " self=" + md5Hex(md5Of(line.data(), line.size())) + "\n";
}

void putTag(Bytes& image, const char* name, uint32_t pos,
            const std::string& extra) {
  const Md5Digest md5 = md5Of(image.data(), uint64_t{pos} * kBlock);
  const std::string line = tagLine(name, pos, 0, extra, md5);
  std::fill_n(image.begin() + uint64_t{pos} * kBlock, kBlock, 0);
  std::copy(line.begin(), line.end(), image.begin() + uint64_t{pos} * kBlock);
}

void putImplanted(Bytes& image, int64_t skip) {
  const uint32_t blocks = static_cast<uint32_t>(image.size() / kBlock);
  putBig32(image, 16 * kBlock + 84, blocks);
  putLittle32(image, 16 * kBlock + 80, blocks);
  const uint64_t app = 16 * kBlock + kAppUseOffset;
  std::fill_n(image.begin() + app, kAppUseSize, ' ');
  Bytes covered(image.begin(), image.end() - static_cast<uint64_t>(skip) * kBlock);
  // No fragment sums: the images from the real tool in the end-to-end test
  // have them.
  const std::string text = "ISO MD5SUM = " +
                           md5Hex(md5Of(covered.data(), covered.size())) +
                           ";SKIPSECTORS = " + std::to_string(skip) +
                           ";RHLISOSTATUS=0;FRAGMENT COUNT = 0;";
  std::copy(text.begin(), text.end(), image.begin() + app);
}

TaggedImage taggedImage(bool tags, bool implanted, int64_t skip = 15) {
  IsoBuilder builder;
  builder.addFile("SB.TAG;1", Bytes(kBlock, 0));
  builder.addFile("TREE.TAG;1", Bytes(kBlock, 0));
  Bytes gz(5000);
  for (size_t i = 0; i < gz.size(); ++i) gz[i] = static_cast<uint8_t>(i * 7);
  builder.addFile("DATA.GZ;1", gz);
  builder.addFile("README.TXT;1", Bytes(300, 't'));
  builder.addFile("SESSION.TAG;1", Bytes(kBlock, 0));
  TaggedImage t;
  t.bytes = builder.build();
  t.superblockTag = static_cast<uint32_t>(builder.entry(0).dataOffset / kBlock);
  t.treeTag = static_cast<uint32_t>(builder.entry(1).dataOffset / kBlock);
  t.sessionTag = static_cast<uint32_t>(builder.entry(4).dataOffset / kBlock);
  t.gz = builder.entry(2);
  t.text = builder.entry(3);
  t.bytes.resize(uint64_t{t.sessionTag + 1 + 15} * kBlock);  // padding
  if (implanted) putImplanted(t.bytes, skip);
  if (tags) {
    putTag(t.bytes, "libisofs_sb_checksum_tag_v1", t.superblockTag,
           " next=" + std::to_string(t.treeTag));
    putTag(t.bytes, "libisofs_tree_checksum_tag_v1", t.treeTag,
           " next=" + std::to_string(t.sessionTag));
    putTag(t.bytes, "libisofs_checksum_tag_v1", t.sessionTag, "");
  }
  return t;
}

// What a run does to a .GZ file: new bytes, zeros after them up to the old
// length, the new length in its record (both byte orders).  The same bytes
// every time, as a rerun writes them.
void thin(ImageFile& image, const PlacedEntry& file, uint32_t newLength) {
  Bytes data(file.size, 0);
  for (uint32_t i = 0; i < newLength; ++i) data[i] = static_cast<uint8_t>(i);
  image.writeAt(file.dataOffset, data.data(), data.size());
  uint8_t length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<uint8_t>(newLength >> (8 * i));
    length[7 - i] = static_cast<uint8_t>(newLength >> (8 * i));
  }
  image.writeAt(file.recordOffset + 10, length, 8);
}

// A run as the walk will do it: check, note, change, remake.
void run(ImageFile& image, const PlacedEntry& file, CollectingSink& sink) {
  const ChecksumCheck before = checkChecksums(image);
  markChecksumsPending(image, before, sink);
  thin(image, file, 1000);
  renewChecksums(image, before, sink);
}

// --- From scratch, without the code under test's parsers ---

// Each tag line in `image` whose md5 and self both match, by block.
std::vector<uint32_t> tagsThatVerify(const Bytes& image) {
  std::vector<uint32_t> good;
  for (uint64_t b = 0; b * kBlock < image.size(); ++b) {
    const char* text = reinterpret_cast<const char*>(image.data() + b * kBlock);
    if (std::strncmp(text, "libisofs_", 9) != 0) continue;
    unsigned pos = 0, start = 0, size = 0;
    const char* md5 = std::strstr(text, " md5=");
    const char* self = std::strstr(text, " self=");
    if (std::sscanf(std::strstr(text, " pos="), " pos=%u range_start=%u "
                    "range_size=%u", &pos, &start, &size) != 3 ||
        md5 == nullptr || self == nullptr) {
      continue;
    }
    const std::string range = md5Hex(
        md5Of(image.data() + uint64_t{start} * kBlock, uint64_t{size} * kBlock));
    const std::string line = md5Hex(md5Of(text, (md5 + 5 + 32) - text));
    if (pos == b && std::string(md5 + 5, 32) == range &&
        std::string(self + 6, 32) == line) {
      good.push_back(static_cast<uint32_t>(b));
    }
  }
  return good;
}

bool implantedVerifies(const Bytes& image, int64_t skip = 15) {
  const uint64_t app = 16 * kBlock + kAppUseOffset;
  const std::string text(image.begin() + app, image.begin() + app + 45);
  if (text.compare(0, 13, "ISO MD5SUM = ") != 0) return false;
  Bytes covered(image.begin(),
                image.end() - static_cast<uint64_t>(skip) * kBlock);
  std::fill_n(covered.begin() + app, kAppUseSize, ' ');
  return text.substr(13) == md5Hex(md5Of(covered.data(), covered.size()));
}

bool holds(const Bytes& image, const std::string& text) {
  return std::search(image.begin(), image.end(), text.begin(), text.end()) !=
         image.end();
}

std::vector<uint32_t> allTags(const TaggedImage& t) {
  return {t.superblockTag, t.treeTag, t.sessionTag};
}

// --- Checking ---

// The implanted sum sits in the descriptor the superblock tag covers, and
// covers the tags: no producer leaves both verifying, so each fixture
// carries one kind.
TEST(CheckChecksums, FreshImagesVerify) {
  TaggedImage t = taggedImage(true, false);
  ASSERT_EQ(tagsThatVerify(t.bytes), allTags(t));  // the fixture is right
  FakeImageFile image(t.bytes);
  const ChecksumCheck check = checkChecksums(image);
  ASSERT_EQ(check.tags.size(), 3u);
  for (const TagCheck& tag : check.tags) {
    EXPECT_EQ(tag.state, ChecksumState::kVerified) << tag.tag.pos;
  }
  EXPECT_EQ(check.tags[0].tag.kind, TagKind::kSuperblock);
  EXPECT_EQ(check.tags[2].tag.pos, t.sessionTag);
  EXPECT_TRUE(check.damaged.empty());
  EXPECT_FALSE(check.implanted.present);
  EXPECT_EQ(image.writes, 0);
  EXPECT_EQ(describeChecksums(check).size(), 3u);

  TaggedImage i = taggedImage(false, true);
  ASSERT_TRUE(implantedVerifies(i.bytes));
  FakeImageFile implanted(i.bytes);
  const ChecksumCheck alone = checkChecksums(implanted);
  EXPECT_TRUE(alone.tags.empty());
  EXPECT_TRUE(alone.implanted.present);
  EXPECT_EQ(alone.implanted.state, ChecksumState::kVerified);
  EXPECT_EQ(implanted.writes, 0);
}

TEST(CheckChecksums, AnImageWithoutChecksumsCostsNoPass) {
  TaggedImage t = taggedImage(false, false);
  FakeImageFile image(t.bytes);
  const ChecksumCheck check = checkChecksums(image);
  EXPECT_FALSE(check.any());
  // Blocks 16..31, where a superblock tag would be, and the root: no
  // pass over the image.
  ASSERT_GT(t.bytes.size(), 36u * kBlock);
  for (const auto& a : image.accesses) {
    EXPECT_LE(a.offset + a.length, 32u * kBlock) << a.offset;
  }
  EXPECT_TRUE(describeChecksums(check).empty());
}

// --- Damage someone else did is left as it is ---

struct Damage {
  const char* what;
  uint64_t (*where)(const TaggedImage&);
  std::vector<bool> tagsVerify;  // superblock, tree, session
  bool implantedVerifies;
};

const Damage kDamages[] = {
    {"a byte of README.TXT", [](const TaggedImage& t) { return t.text.dataOffset; },
     {true, true, false}, false},
    {"a byte of the .GZ file", [](const TaggedImage& t) { return t.gz.dataOffset + 9; },
     {true, true, false}, false},
    {"a byte of padding past the session tag",
     [](const TaggedImage& t) { return uint64_t{t.sessionTag + 3} * kBlock; },
     {true, true, true}, true},
    {"the session tag's md5 digit",
     [](const TaggedImage& t) {
       return uint64_t{t.sessionTag} * kBlock +
              std::string(reinterpret_cast<const char*>(t.bytes.data()) +
                          uint64_t{t.sessionTag} * kBlock)
                  .find(" md5=") + 5;
     },
     {true, true, false}, false},
};

TEST(RenewChecksums, WhatDidNotVerifyIsLeftAsItWas) {
  for (const Damage& d : kDamages) {
   for (bool tags : {true, false}) {
    TaggedImage t = taggedImage(tags, !tags);
    t.bytes[d.where(t)] ^= 0x01;
    FakeImageFile image(t.bytes);
    CollectingSink sink;
    run(image, t.gz, sink);
    if (!tags) {
      EXPECT_EQ(implantedVerifies(image.bytes), d.implantedVerifies) << d.what;
      const uint64_t app = 16 * kBlock + kAppUseOffset;
      if (d.implantedVerifies) continue;
      EXPECT_TRUE(std::equal(t.bytes.begin() + app,
                             t.bytes.begin() + app + kAppUseSize,
                             image.bytes.begin() + app))
          << d.what << ": implanted area changed";
      continue;
    }
    const std::vector<uint32_t> verify = tagsThatVerify(image.bytes);
    const std::vector<uint32_t> blocks = allTags(t);
    for (size_t i = 0; i < blocks.size(); ++i) {
      const bool verifies =
          std::find(verify.begin(), verify.end(), blocks[i]) != verify.end();
      EXPECT_EQ(verifies, d.tagsVerify[i]) << d.what << ", tag " << i;
      if (!d.tagsVerify[i]) {
        EXPECT_TRUE(std::equal(
            t.bytes.begin() + uint64_t{blocks[i]} * kBlock,
            t.bytes.begin() + uint64_t{blocks[i] + 1} * kBlock,
            image.bytes.begin() + uint64_t{blocks[i]} * kBlock))
            << d.what << ": tag " << i << " not left as it was";
      }
    }
    EXPECT_FALSE(holds(image.bytes, kTagsPendingLine)) << d.what;
   }
  }
}

// --- Remade after a change ---

TEST(RenewChecksums, ARunLeavesEveryTagThatVerifiedVerifying) {
  TaggedImage t = taggedImage(true, false);
  FakeImageFile image(t.bytes);
  CollectingSink sink;
  run(image, t.gz, sink);
  EXPECT_TRUE(sink.texts.empty());
  EXPECT_NE(image.bytes, t.bytes);
  EXPECT_EQ(tagsThatVerify(image.bytes), allTags(t));
  EXPECT_FALSE(holds(image.bytes, kTagsPendingLine));
}

TEST(RenewChecksums, TheImplantedSumAloneOrTheTagsAlone) {
  for (bool tags : {false, true}) {
    TaggedImage t = taggedImage(tags, !tags);
    FakeImageFile image(t.bytes);
    CollectingSink sink;
    run(image, t.gz, sink);
    EXPECT_EQ(tagsThatVerify(image.bytes).size(), tags ? 3u : 0u);
    EXPECT_EQ(implantedVerifies(image.bytes), !tags);
    EXPECT_NE(image.bytes, t.bytes);
    EXPECT_FALSE(holds(image.bytes, kTagsPendingLine));
    EXPECT_FALSE(holds(image.bytes, kImplantedPendingText));
  }
}

// The image a run stopped after its first `allowed` writes leaves once a
// second, whole run has followed it.
Bytes stoppedThenRunAgain(const TaggedImage& t, int allowed) {
  FakeImageFile cut(t.bytes);
  cut.faults.writesAllowed = allowed;
  CollectingSink cutSink;
  run(cut, t.gz, cutSink);
  FakeImageFile again(cut.bytes);
  CollectingSink againSink;
  run(again, t.gz, againSink);
  return again.bytes;
}

// An implanted sum that covers only the blocks up to its own descriptor
// leaves the tags after it out, while they cover its text: both verify,
// and a run makes the text first and the tags over it after, so that both
// verify again.
TEST(RenewChecksums, TagsOverTheImplantedTextAreMadeAfterIt) {
  TaggedImage plain = taggedImage(false, false);
  const int64_t skip = static_cast<int64_t>(plain.bytes.size() / kBlock) - 17;
  TaggedImage t = taggedImage(true, true, skip);
  ASSERT_EQ(tagsThatVerify(t.bytes), allTags(t));
  ASSERT_TRUE(implantedVerifies(t.bytes, skip));
  FakeImageFile image(t.bytes);
  CollectingSink sink;
  run(image, t.gz, sink);
  EXPECT_NE(image.bytes, t.bytes);
  EXPECT_EQ(tagsThatVerify(image.bytes), allTags(t));
  EXPECT_TRUE(implantedVerifies(image.bytes, skip));
  EXPECT_EQ(sink.console(), "");
  // Stopped after any write, a second run ends where the whole one did.
  for (int allowed = 0; allowed < image.writes; ++allowed) {
    EXPECT_EQ(stoppedThenRunAgain(t, allowed), image.bytes)
        << "stopped after " << allowed;
  }
}

TEST(RenewChecksums, WithoutANoteAMismatchIsNoRunsDoing) {
  for (bool tags : {true, false}) {
    TaggedImage t = taggedImage(tags, !tags);
    FakeImageFile image(t.bytes);
    thin(image, t.gz, 1000);  // changed, with no run's note
    const ChecksumCheck check = checkChecksums(image);
    if (tags) {
      ASSERT_EQ(check.tags.size(), 3u);
      // Here the superblock tag's range holds the root, unlike a
      // producer's layout: it fails as well.
      EXPECT_EQ(check.tags[0].state, ChecksumState::kFailed);
      EXPECT_EQ(check.tags[1].state, ChecksumState::kFailed);
      EXPECT_EQ(check.tags[2].state, ChecksumState::kFailed);
    } else {
      EXPECT_EQ(check.implanted.state, ChecksumState::kFailed);
    }
  }
}

// --- Cut short after any write, then run again ---

TEST(RenewChecksums, ARunCutShortAfterAnyWriteConvergesWhenRunAgain) {
 for (bool tags : {true, false}) {
  const TaggedImage t = taggedImage(tags, !tags);
  FakeImageFile whole(t.bytes);
  CollectingSink sink;
  run(whole, t.gz, sink);
  const int writes = whole.writes;
  ASSERT_GE(writes, tags ? 5 : 4);  // note, file, record, sums
  for (int allowed = 0; allowed < writes; ++allowed) {
    const Bytes again = stoppedThenRunAgain(t, allowed);
    EXPECT_EQ(again, whole.bytes) << "stopped after " << allowed;
    EXPECT_EQ(tagsThatVerify(again).size(), tags ? 3u : 0u) << allowed;
    EXPECT_EQ(implantedVerifies(again), !tags) << allowed;
  }
 }
}

// The same through the run itself (its DATA.GZ does not expand: the walk
// zeroes it and records length 0), stopped after each of its writes, with
// one worker and with several.
TEST(RenewChecksums, TheRunStoppedAfterAnyWriteConvergesWhenRunAgain) {
  const auto walked = [](const Bytes& image, int workers, int writesAllowed) {
    FakeImageFile file(image);
    file.faults.writesAllowed = writesAllowed;
    WorkerBuffers buffers;
    CollectingSink sink;
    JobOptions options;
    options.workers = workers;
    scanImageFile(file, 20, buffers, sink, options);
    return std::make_pair(file.bytes, file.writes);
  };
  for (bool tags : {true, false}) {
    const TaggedImage t = taggedImage(tags, !tags);
    for (int workers : {1, 3}) {
      SCOPED_TRACE(std::string(tags ? "tags, " : "implanted, ") +
                   std::to_string(workers) + " workers");
      const auto whole = walked(t.bytes, workers, -1);
      EXPECT_EQ(getLittle32(whole.first, t.gz.recordOffset + 10), 0u);
      EXPECT_EQ(tagsThatVerify(whole.first).size(), tags ? 3u : 0u);
      EXPECT_EQ(implantedVerifies(whole.first), !tags);
      for (int allowed = 0; allowed < whole.second; ++allowed) {
        const auto cut = walked(t.bytes, workers, allowed);
        EXPECT_TRUE(walked(cut.first, workers, -1).first == whole.first)
            << "stopped after " << allowed << " writes";
      }
    }
  }
}

// Whatever write of the run fails, or comes up short (the note's, a file's,
// a directory block's, a sum's), a second run leaves every sum that
// verified before the first verifying.
TEST(RenewChecksums, AnyWriteFailingThenRunAgainLeavesTheSumsVerifying) {
  const auto walked = [](const Bytes& image, const ImageFaults& faults) {
    FakeImageFile file(image);
    file.faults = faults;
    WorkerBuffers buffers;
    CollectingSink sink;
    scanImageFile(file, 20, buffers, sink);
    return std::make_pair(file.bytes, file.writes);
  };
  for (bool tags : {true, false}) {
    const TaggedImage t = taggedImage(tags, !tags);
    const int writes = walked(t.bytes, ImageFaults()).second;
    for (int call = 0; call < writes; ++call) {
      for (uint64_t shortBy : {uint64_t{1}, ~uint64_t{0}}) {
        SCOPED_TRACE(std::string(tags ? "tags" : "implanted") + ", write " +
                     std::to_string(call) + " short by " +
                     std::to_string(shortBy));
        ImageFaults faults;
        faults.shortWriteCall = call;
        faults.shortBy = shortBy;
        const Bytes again =
            walked(walked(t.bytes, faults).first, ImageFaults()).first;
        EXPECT_EQ(tagsThatVerify(again).size(), tags ? 3u : 0u);
        EXPECT_EQ(implantedVerifies(again), !tags);
      }
    }
  }
}

// --- An array of file sums, placed by attributes in system use areas ---

// An AL entry holding one attribute.
Bytes attributeEntry(const std::string& name, const Bytes& value) {
  Bytes entry = {'A', 'L', 0, 1, 0};
  entry.push_back(0);
  entry.push_back(static_cast<uint8_t>(name.size()));
  entry.insert(entry.end(), name.begin(), name.end());
  entry.push_back(0);
  entry.push_back(static_cast<uint8_t>(value.size()));
  entry.insert(entry.end(), value.begin(), value.end());
  entry[2] = static_cast<uint8_t>(entry.size());
  return entry;
}

Bytes bigEndianNumber(uint32_t n) {
  return {4, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// The root block at `root` rebuilt with `systemUse[i]` after the i-th
// record's identifier (the root's own record is the first).  With
// `lastLength`, the last record's length byte claims that many bytes.
void putSystemUse(Bytes& image, uint64_t root,
                  const std::vector<Bytes>& systemUse, uint8_t lastLength = 0) {
  Bytes block(image.begin() + root, image.begin() + root + kBlock);
  Bytes rebuilt;
  size_t i = 0;
  for (uint32_t o = 0; o + 34 <= kBlock && block[o] != 0; o += block[o], ++i) {
    Bytes record(block.begin() + o, block.begin() + o + block[o]);
    if (i < systemUse.size()) {
      record.insert(record.end(), systemUse[i].begin(), systemUse[i].end());
    }
    if (record.size() % 2 != 0) record.push_back(0);
    record[0] = static_cast<uint8_t>(record.size());
    rebuilt.insert(rebuilt.end(), record.begin(), record.end());
  }
  ASSERT_LE(rebuilt.size(), kBlock);
  if (lastLength != 0) {
    // Records of no interest up to the block's last 36 bytes, then one
    // there (its head fits, so it is read) whose length byte runs past the
    // block.
    const auto record = [](size_t length) {
      Bytes r(length, 0);
      r[0] = static_cast<uint8_t>(length);
      r[32] = 1;
      r[33] = 'X';
      return r;
    };
    ASSERT_LE(rebuilt.size() + 36, kBlock);
    size_t left = kBlock - 36 - rebuilt.size();
    while (left > 0) {
      const size_t n = left >= 234 ? 200 : left;
      const Bytes filler = record(n);
      rebuilt.insert(rebuilt.end(), filler.begin(), filler.end());
      left -= n;
    }
    Bytes last = record(36);
    last[0] = lastLength;
    rebuilt.insert(rebuilt.end(), last.begin(), last.end());
  }
  rebuilt.resize(kBlock, 0);
  std::copy(rebuilt.begin(), rebuilt.end(), image.begin() + root);
}

// An image whose root names an array of file sums (count items of 16
// bytes at block `arrayAt`, item 0 over blocks 0..arrayAt-1, the last the
// sum of those before it) and gives DATA.GZ the index `dataIndex`.  With
// `pastTheEnd` the attribute places the array far past the image's end.
Bytes imageWithArray(uint32_t count, uint32_t dataIndex, uint8_t lastLength,
                     bool pastTheEnd = false) {
  IsoBuilder builder;
  Bytes gz(5000);
  for (size_t i = 0; i < gz.size(); ++i) gz[i] = static_cast<uint8_t>(i * 7);
  builder.addFile("DATA.GZ;1", gz);
  builder.addFile("ARRAY.BIN;1", Bytes(kBlock, 0));
  Bytes image = builder.build();
  const uint32_t arrayAt =
      static_cast<uint32_t>(builder.entry(1).dataOffset / kBlock);
  Bytes ca;
  for (uint32_t n : {0u, pastTheEnd ? arrayAt + 100000 : arrayAt, count, 16u}) {
    const Bytes b = bigEndianNumber(n);
    ca.insert(ca.end(), b.begin(), b.end());
  }
  ca.insert(ca.end(), {'M', 'D', '5'});
  const Bytes index = {static_cast<uint8_t>(dataIndex >> 24),
                       static_cast<uint8_t>(dataIndex >> 16),
                       static_cast<uint8_t>(dataIndex >> 8),
                       static_cast<uint8_t>(dataIndex)};
  // The root's own record, its parent's, DATA.GZ, ARRAY.BIN.
  putSystemUse(image, builder.rootOffset(),
               {attributeEntry("isofs.ca", ca), {}, attributeEntry("isofs.cx", index)},
               lastLength);
  // Items within the block only: a larger count claims more than is there.
  const uint32_t items = std::min<uint32_t>(count, kBlock / 16);
  Bytes array(uint64_t{items} * 16, 0);
  const Md5Digest whole = md5Of(image.data(), uint64_t{arrayAt} * kBlock);
  std::copy(whole.begin(), whole.end(), array.begin());
  if (items == count) {
    const Md5Digest own = md5Of(array.data(), uint64_t{count - 1} * 16);
    std::copy(own.begin(), own.end(), array.end() - 16);
  }
  std::copy(array.begin(), array.end(),
            image.begin() + uint64_t{arrayAt} * kBlock);
  return image;
}

// Hostile values in the array's attributes are no array, or no file of
// it: the run goes on, and reads and writes only inside what it holds
// (the sanitizers watch).
TEST(RenewChecksums, HostileArrayAttributesStayInBounds) {
  struct Case {
    const char* name;
    uint32_t count;
    uint32_t dataIndex;
    uint8_t lastLength;  // 0: none
    bool verifies;       // the array checks out before the run
  };
  const Case cases[] = {
      {"a sound array", 4, 1, 0, true},
      {"an index that wraps past the count", 4, 0xFFFFFFFFu, 0, true},
      {"an index past the count", 4, 9, 0, true},
      {"a count no image holds", 0xFFFFFFFFu, 1, 0, false},
      {"a record longer than its block", 4, 1, 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = imageWithArray(c.count, c.dataIndex, c.lastLength);
    FakeImageFile checked(image);
    const ChecksumCheck check = checkChecksums(checked);
    ASSERT_TRUE(check.array.present);
    EXPECT_EQ(check.array.state == ChecksumState::kVerified, c.verifies)
        << check.array.why;
    FakeImageFile file(image);
    WorkerBuffers buffers;
    CollectingSink sink;
    EXPECT_EQ(scanImageFile(file, 20, buffers, sink), 0);
    // DATA.GZ does not expand: the run zeroes it.
    EXPECT_NE(sink.console().find("File DATA.GZ;1 uncompress error"),
              std::string::npos);
  }
}

// Each checksum is judged and remade on its own: an array placed past the
// image's end, which cannot be read, leaves the implanted sum beside it
// verifying before the run and after it.
TEST(RenewChecksums, AnArrayPastTheEndLeavesTheImplantedSumItsOwn) {
  Bytes image = imageWithArray(4, 1, 0, true);
  putImplanted(image, 0);
  FakeImageFile file(image);
  const ChecksumCheck before = checkChecksums(file);
  ASSERT_TRUE(before.array.present);
  EXPECT_EQ(before.array.state, ChecksumState::kFailed);
  ASSERT_TRUE(before.implanted.present);
  EXPECT_EQ(before.implanted.state, ChecksumState::kVerified)
      << before.implanted.why;
  WorkerBuffers buffers;
  CollectingSink sink;
  EXPECT_EQ(scanImageFile(file, 20, buffers, sink), 0);
  EXPECT_NE(file.bytes, image);
  const ChecksumCheck after = checkChecksums(file);
  EXPECT_EQ(after.implanted.state, ChecksumState::kVerified)
      << after.implanted.why;
}

}  // namespace
