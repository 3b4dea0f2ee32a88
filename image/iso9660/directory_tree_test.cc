/*
 * Builds small ISO images in memory and runs readDirectoryTree over them through a fake image
 * file. A table of layouts covers loops, shared directories, the depth and directory bounds, and a
 * directory past the image's end. A second test covers the filter on extent starts, UCS-2 names,
 * and the visited set shared between calls. The builder writes just the record fields the walk
 * reads, with no volume descriptor, so the root is passed in directly.
 */
#include "image/iso9660/directory_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_image_file.h"
#include "tests/iso_builder.h"
#include "util/coding.h"

namespace {

using testfix::Bytes;
using testfix::FakeImageFile;

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kRoot = 20;

// Appends a directory record to the directory block `block` at `*at`.
void putRecord(Bytes& image, uint32_t block, uint32_t* at, uint32_t extent,
               uint32_t length, bool directory, const std::string& name) {
  uint8_t* r = image.data() + uint64_t{block} * kBlock + *at;
  // Rounds 33 bytes plus the name up to an even size: "SUB" gives 36, and a one-byte name gives
  // 34, the shortest record isTreeEntry takes.
  const uint32_t size = (33 + static_cast<uint32_t>(name.size()) + 1) & ~1u;
  r[0] = static_cast<uint8_t>(size);
  storeLittle32(r + 2, extent);
  storeBig32(r + 6, extent);
  storeLittle32(r + 10, length);
  storeBig32(r + 14, length);
  r[25] = directory ? 2 : 0;
  r[32] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), r + 33);
  *at += size;
}

// A directory at `block`: its own and its parent's records, then `dirs`
// (name, extent) and `files` (name, extent, length).
struct Dir {
  // Also the extent its own record names; each directory takes up one block.
  uint32_t block;
  std::vector<std::pair<std::string, uint32_t>> dirs;
  std::vector<std::pair<std::string, uint32_t>> files;
};

// The image starts zeroed, so the byte after a directory's last record reads as length 0 and ends
// its walk. The records of one directory must fit in one block, as nothing here checks it.
Bytes imageOf(const std::vector<Dir>& dirs, uint32_t blocks = 40) {
  Bytes image(uint64_t{blocks} * kBlock, 0);
  for (const Dir& d : dirs) {
    uint32_t at = 0;
    putRecord(image, d.block, &at, d.block, kBlock, true, std::string(1, '\0'));
    // The parent record names the root whatever the real parent is; the walk skips it by its
    // identifier.
    putRecord(image, d.block, &at, kRoot, kBlock, true, std::string(1, '\1'));
    for (const auto& [name, extent] : d.dirs) {
      putRecord(image, d.block, &at, extent, kBlock, true, name);
    }
    for (const auto& [name, extent] : d.files) {
      putRecord(image, d.block, &at, extent, 1000, false, name);
    }
  }
  return image;
}

// Keeps the walk's order, so the comparisons also check that it goes breadth first: the root's
// files come before those of its subdirectories.
std::vector<std::string> pathsOf(const TreeRead& read) {
  std::vector<std::string> paths;
  for (const TreeFile& file : read.files) paths.push_back(file.path);
  return paths;
}

TEST(DirectoryTree, EachDirectoryOnceWithinItsBounds) {
  const auto everything = [](uint64_t) { return true; };
  struct Case {
    const char* name;
    std::vector<Dir> dirs;
    TreeLimits limits;
    std::vector<std::string> paths;
    std::string left;
    size_t unread;
  };
  // The root has depth 0, so SUB at depth 1 passes and DEEP at depth 2 is over the bound.
  TreeLimits shallow;
  shallow.depth = 1;
  // The root counts too: ONE is the second directory and TWO the third, which goes over the bound.
  TreeLimits few;
  few.directories = 2;
  // Where a bound is reached, no paths are expected, as the tree is left as a whole. The directory
  // at block 900 lies past the 40 blocks, so it costs one `unread` entry while the root's file is
  // still listed.
  const Case cases[] = {
      {"a file below a directory",
       {{kRoot, {{"SUB", 21}}, {{"A.GZ;1", 30}}}, {21, {}, {{"B.GZ;1", 31}}}},
       {}, {"/A.GZ;1", "/SUB/B.GZ;1"}, "", 0},
      {"a directory that names the root: a loop",
       {{kRoot, {{"SUB", 21}}, {}}, {21, {{"BACK", kRoot}}, {{"B.GZ;1", 31}}}},
       {}, {"/SUB/B.GZ;1"}, "", 0},
      {"a directory that names itself",
       {{kRoot, {{"SUB", 21}}, {}}, {21, {{"SELF", 21}}, {{"B.GZ;1", 31}}}},
       {}, {"/SUB/B.GZ;1"}, "", 0},
      {"one directory under two names",
       {{kRoot, {{"ONE", 21}, {"TWO", 21}}, {}}, {21, {}, {{"B.GZ;1", 31}}}},
       {}, {"/ONE/B.GZ;1"}, "", 0},
      {"nested deeper than the bound",
       {{kRoot, {{"SUB", 21}}, {}}, {21, {{"DEEP", 22}}, {}}, {22, {}, {}}},
       shallow, {}, "its directories nest deeper than 1", 0},
      {"more directories than the bound",
       {{kRoot, {{"ONE", 21}, {"TWO", 22}}, {{"A.GZ;1", 30}}}}, few, {},
       "the image's trees hold more than 2 directories", 0},
      {"a directory of a one-letter name",
       {{kRoot, {{"A", 21}}, {}}, {21, {}, {{"B.GZ;1", 31}}}},
       {}, {"/A/B.GZ;1"}, "", 0},
      {"a directory past the image's end",
       {{kRoot, {{"GONE", 900}}, {{"A.GZ;1", 30}}}}, {}, {"/A.GZ;1"}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImageFile file(imageOf(c.dirs));
    // Fresh for each case: with the root's start already in the set, the walk would return at once
    // with no files.
    std::unordered_set<uint64_t> visited;
    TreeSpent spent;
    const TreeRead read =
        readDirectoryTree(file, {kBlock, kRoot, 1}, false, everything,
                          &visited, &spent, false, c.limits);
    EXPECT_EQ(pathsOf(read), c.paths);
    EXPECT_EQ(read.left, c.left);
    EXPECT_EQ(read.unread.size(), c.unread);
  }
}

TEST(DirectoryTree, KeepsOnlyWantedStartsAndShowsJolietNames) {
  Bytes image = imageOf({{kRoot, {}, {{"AA", 30}, {"BB", 31}}}});
  // A Joliet name: UCS-2, big-endian.
  uint32_t at = 2 * 34 + 2 * 36;  // after its own, its parent, AA and BB
  // The length 4 is spelled out because the name holds zero bytes. Its units 0x0064 and 0x00E9
  // become "d" and the two UTF-8 bytes c3 a9.
  putRecord(image, kRoot, &at, 32, 500, false, std::string("\0d\0\xe9", 4));
  FakeImageFile file(image);
  std::unordered_set<uint64_t> visited;
  TreeSpent spent;
  const TreeRead read = readDirectoryTree(
      file, {kBlock, kRoot, 1}, true,
      [](uint64_t start) { return start != 31 * uint64_t{kBlock}; }, &visited,
      &spent);
  // An ASSERT, since the lines below index into the list.
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_EQ(read.files[1].path, "/d\xc3\xa9");
  EXPECT_EQ(read.files[1].start, 32 * uint64_t{kBlock});
  EXPECT_EQ(read.files[1].length, 500u);
  // Read once: a second tree that reaches the same root reads nothing.
  EXPECT_TRUE(readDirectoryTree(file, {kBlock, kRoot, 1}, true,
                                [](uint64_t) { return true; }, &visited,
                                &spent)
                  .files.empty());
}

}  // namespace
