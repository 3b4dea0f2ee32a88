#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
  EXPECT_EQ(full, foldPath(cwd, "no-such-file.iso"));
  const std::string longName = "/" + std::string(300, 'n') + "/x.iso";
  ASSERT_TRUE(fullPathName(longName, &full));
  EXPECT_EQ(full, longName);
}

TEST(UpperCaseAscii, ChangesOnlyLowerCaseLetters) {
  char text[] = "data01.gz;1 \xe9\xff az{`@[AZ09";
  upperCaseAscii(text);
  EXPECT_STREQ(text, "DATA01.GZ;1 \xe9\xff AZ{`@[AZ09");
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "/platform_file_test_" +
            std::to_string(getpid());
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(FileTest, ImageOpensOnlyWhenItExistsAndIsReadAndWrittenInPlace) {
  EXPECT_EQ(openImageFile(path_), nullptr);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);  // not created
  std::ofstream(path_, std::ios::binary) << "0123456789";
  {
    std::unique_ptr<ImageFile> image = openImageFile(path_);
    ASSERT_NE(image, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(image->readAt(3, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(image->readAt(8, buffer, 4), 2u);  // short at the end
    EXPECT_EQ(image->writeAt(2, "ab", 2), 2u);
  }
  EXPECT_EQ(readAll(path_), "01ab456789");
}

TEST_F(FileTest, AppendCreatesThenAppends) {
  appendToFile(path_, "one\r\n");
  appendToFile(path_, "two\r\n");
  EXPECT_EQ(readAll(path_), "one\r\ntwo\r\n");
  appendToFile("/nonexistent-dir-for-test/x.log", "lost");  // silently
}

TEST(UtcNow, GivesCalendarFields) {
  const UtcTime t = utcNow();
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  EXPECT_LE(t.second, 60);
}

}  // namespace
