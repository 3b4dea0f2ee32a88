/*
 * Runs the folding over a table of made-up current directories, then fullPathName against the
 * process's real one. No file is created, as the results depend on text alone.
 */
#include "platform/path_posix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/path.h"

namespace {

TEST(FoldPath, JoinsAndFoldsAsText) {
  struct Case {
    const char* cwd;
    const char* name;
    const char* full;
  };
  const Case cases[] = {
      {"/discs", "a.iso", "/discs/a.iso"},
      {"/discs", "./a.iso", "/discs/a.iso"},
      {"/discs/x", "../a.iso", "/discs/a.iso"},
      {"/discs", "sub//deep/./../a.iso", "/discs/sub/a.iso"},
      {"/discs", "/abs/../other/a.iso", "/other/a.iso"},
      {"/", "../../a.iso", "/a.iso"},
      {"/discs", "link/../a.iso", "/discs/a.iso"},  // no link is followed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(foldPath(c.cwd, c.name), c.full) << c.cwd << " + " << c.name;
  }
}

TEST(FullPathName, UsesTheCurrentDirectoryAndAnyLength) {
  std::string full;
  EXPECT_FALSE(fullPathName("", &full));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_TRUE(fullPathName("no-such-file.iso", &full));
  // The expected path comes from foldPath too, so this checks which directory was fetched, not the
  // folding.
  EXPECT_EQ(full, foldPath(cwd, "no-such-file.iso"));
  // 1 + 300 + 6 = 307 characters, more than the 256 that currentDirectory's buffer starts with.
  const std::string longName = "/" + std::string(300, 'n') + "/x.iso";
  ASSERT_TRUE(fullPathName(longName, &full));
  EXPECT_EQ(full, longName);
}

}  // namespace
