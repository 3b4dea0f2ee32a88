// The image lock and the log's refusal to wait, as POSIX files show them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "platform/file.h"
#include "tests/file_contents.h"

namespace {

using testfix::readWholeFile;

class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "/platform_posix_file_test_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() +
            "_" + std::to_string(std::random_device()());
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(PosixFileTest, OneRunAtATimeHoldsTheImage) {
  std::ofstream(path_, std::ios::binary) << "0123";
  {
    std::unique_ptr<ImageFile> first = openImageFile(path_);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(openImageFile(path_), nullptr);
  }
  // Any other holder of the lock (flock(1) in a script) keeps it out too.
  const int holder = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(openImageFile(path_), nullptr);
  close(holder);
  std::unique_ptr<ImageFile> again = openImageFile(path_);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->writeAt(0, "ab", 2), 2u);
  again.reset();
  EXPECT_EQ(readWholeFile(path_), "ab23");
}

// The reason an image cannot be opened: the system's words, or the lock.
// (Permission is not shown here: these tests run as root, whom modes do not
// stop.)
TEST_F(PosixFileTest, SaysWhyAnImageCannotBeOpened) {
  std::string why;
  EXPECT_EQ(openImageFile(path_, &why), nullptr);
  EXPECT_EQ(why, std::strerror(ENOENT));
  why.clear();
  EXPECT_EQ(openImageFile(::testing::TempDir(), &why), nullptr);
  EXPECT_EQ(why, std::strerror(EISDIR));
  std::ofstream(path_, std::ios::binary) << "0123";
  std::unique_ptr<ImageFile> run = openImageFile(path_, &why);
  ASSERT_NE(run, nullptr);
  why.clear();
  EXPECT_EQ(openImageFile(path_, &why), nullptr);
  EXPECT_EQ(why, "in use by another run");
  why.clear();
  EXPECT_EQ(openImageFileToRead(path_, &why), nullptr);
  EXPECT_EQ(why, "in use by another run");
}

// A write that fails keeps the system's words for why.
TEST_F(PosixFileTest, KeepsWhyAWriteFailed) {
  std::unique_ptr<ImageFile> full = openImageFile("/dev/full");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(full->lastWriteFailure(), "");
  EXPECT_EQ(full->writeAt(0, "ab", 2), 0u);
  EXPECT_EQ(full->lastWriteFailure(), std::strerror(ENOSPC));
}

// A preview reads beside other previews, never beside a run.
TEST_F(PosixFileTest, PreviewsShareTheImageButNeverWithARun) {
  std::ofstream(path_, std::ios::binary) << "0123";
  {
    std::unique_ptr<ImageFile> first = openImageFileToRead(path_);
    ASSERT_NE(first, nullptr);
    std::unique_ptr<ImageFile> second = openImageFileToRead(path_);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(openImageFile(path_), nullptr);
    char bytes[4];
    EXPECT_EQ(second->readAt(1, bytes, 4), 3u);
    EXPECT_EQ(std::string(bytes, 3), "123");
    EXPECT_EQ(first->writeAt(0, "ab", 2), 0u);
  }
  std::unique_ptr<ImageFile> run = openImageFile(path_);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(openImageFileToRead(path_), nullptr);
  run.reset();
  EXPECT_EQ(readWholeFile(path_), "0123");
}

TEST_F(PosixFileTest, LogIsWrittenOnlyToARegularFileAndNeverWaitedFor) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  alarm(20);  // a log that waits ends the test instead of hanging it
  appendToFile(path_, "nobody reads\r\n");
  const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  appendToFile(path_, "somebody reads\r\n");
  alarm(0);
  char byte = 0;
  EXPECT_EQ(read(reader, &byte, 1), 0);  // no writer left, and nothing sent
  close(reader);
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A link planted where the log goes must not send its lines elsewhere:
// neither to the file it names nor to create the file it names.
TEST_F(PosixFileTest, LogThroughASymbolicLinkIsRefused) {
  const std::string target = path_ + ".target";
  const std::string missing = path_ + ".missing";
  std::ofstream(target, std::ios::binary) << "theirs";
  for (const std::string& named : {target, missing}) {
    ASSERT_EQ(symlink(named.c_str(), path_.c_str()), 0);
    std::string why;
    EXPECT_FALSE(appendToFile(path_, "line\r\n", &why));
    EXPECT_EQ(why, "it is a symbolic link");
    std::remove(path_.c_str());
  }
  EXPECT_EQ(readWholeFile(target), "theirs");
  EXPECT_NE(access(missing.c_str(), F_OK), 0);
  std::remove(target.c_str());
  std::string why;
  EXPECT_TRUE(appendToFile(path_, "line\r\n", &why)) << why;
  EXPECT_EQ(readWholeFile(path_), "line\r\n");
}

// However the image is named, a report there would replace it.
TEST_F(PosixFileTest, SameFileSeesThroughLinksAndSpellings) {
  std::ofstream(path_, std::ios::binary) << "image";
  const std::string link = path_ + ".link";
  const std::string hard = path_ + ".hard";
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(path_.c_str(), hard.c_str()), 0);
  const std::string other = path_ + ".other";
  std::ofstream(other, std::ios::binary) << "image";
  EXPECT_TRUE(sameFile(path_, path_));
  EXPECT_TRUE(sameFile(link, path_));
  EXPECT_TRUE(sameFile(hard, path_));
  EXPECT_FALSE(sameFile(other, path_));  // the same bytes, another file
  EXPECT_FALSE(sameFile(path_ + ".missing", path_));
  for (const std::string& p : {link, hard, other}) std::remove(p.c_str());
}

// The report is replaced whole; a link at its path is replaced, not
// written through, and a folder that takes no file leaves it as it was.
TEST_F(PosixFileTest, ReplaceFileSwapsTheWholeFileAndNeverFollowsALink) {
  std::string why;
  ASSERT_TRUE(replaceFile(path_, "first", &why)) << why;
  ASSERT_TRUE(replaceFile(path_, "second", &why)) << why;
  EXPECT_EQ(readWholeFile(path_), "second");
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask);  // as any file made

  const std::string target = path_ + ".target";
  std::ofstream(target, std::ios::binary) << "theirs";
  std::remove(path_.c_str());
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  ASSERT_TRUE(replaceFile(path_, "report", &why)) << why;
  EXPECT_EQ(readWholeFile(target), "theirs");
  ASSERT_EQ(lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(readWholeFile(path_), "report");
  std::remove(target.c_str());

  EXPECT_FALSE(replaceFile(path_ + ".d/none/report", "x", &why));
  EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
