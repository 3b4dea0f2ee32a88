#include "image/checksums.h"
#include "image/walk_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
  EXPECT_EQ(formatImplantedSum(sum), area);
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

TaggedImage taggedImage(bool tags, bool implanted) {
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
  if (implanted) putImplanted(t.bytes, 15);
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

bool implantedVerifies(const Bytes& image) {
  const uint64_t app = 16 * kBlock + kAppUseOffset;
  const std::string text(image.begin() + app, image.begin() + app + 45);
  if (text.compare(0, 13, "ISO MD5SUM = ") != 0) return false;
  Bytes covered(image.begin(), image.end() - 15 * kBlock);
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
    FakeImageFile cut(t.bytes);
    cut.faults.writesAllowed = allowed;
    CollectingSink cutSink;
    run(cut, t.gz, cutSink);
    FakeImageFile again(cut.bytes);
    CollectingSink againSink;
    run(again, t.gz, againSink);
    EXPECT_EQ(again.bytes, whole.bytes) << "stopped after " << allowed;
    EXPECT_EQ(tagsThatVerify(again.bytes).size(), tags ? 3u : 0u) << allowed;
    EXPECT_EQ(implantedVerifies(again.bytes), !tags) << allowed;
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
    RewriteBuffers buffers;
    CollectingSink sink;
    WalkOptions options;
    options.workers = workers;
    walkImageFile(file, 20, buffers, sink, options);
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
    RewriteBuffers buffers;
    CollectingSink sink;
    walkImageFile(file, 20, buffers, sink);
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

}  // namespace

