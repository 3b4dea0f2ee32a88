#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "tests/file_contents.h"

namespace {

using testfix::readWholeFile;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unique, as builds may run their tests side by side in one folder.
    path_ = ::testing::TempDir() + "/platform_file_test_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() +
            "_" + std::to_string(std::random_device()());
    std::remove(path_.c_str());
  }
  // Runs after the test body's own variables are gone, so an image opened there is already closed,
  // even when an ASSERT ended the body early.
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(FileTest, ImageOpensOnlyWhenItExistsAndIsReadAndWrittenInPlace) {
  EXPECT_EQ(openImageFile(path_), nullptr);
  EXPECT_FALSE(std::ifstream(path_).is_open());  // not created
  std::ofstream(path_, std::ios::binary) << "0123456789";
  {
    std::unique_ptr<ImageFile> image = openImageFile(path_);
    ASSERT_NE(image, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(image->readAt(3, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    // The file has ten bytes, so from position 8 only bytes 8 and 9 are left.
    EXPECT_EQ(image->readAt(8, buffer, 4), 2u);  // short at the end
    EXPECT_EQ(image->writeAt(2, "ab", 2), 2u);
  }
  EXPECT_EQ(readWholeFile(path_), "01ab456789");
}

// Threads read the image at their own positions while another writes
// elsewhere: no read may land where another one's position points.
TEST_F(FileTest, ImageIsReadAndWrittenAtPositionsFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kPiece = 4096;
  std::string bytes;
  for (int t = 0; t < kThreads + 1; ++t) bytes += std::string(kPiece, 'a' + t);
  std::ofstream(path_, std::ios::binary) << bytes;
  std::unique_ptr<ImageFile> image = openImageFile(path_);
  ASSERT_NE(image, nullptr);
  // One counter for each reader, so the threads need no lock; they are looked at only after the
  // joins.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      std::string buffer(kPiece, '\0');
      for (int round = 0; round < 200; ++round) {
        const uint64_t got = image->readAt(uint64_t{kPiece} * t, &buffer[0], kPiece);
        if (got != kPiece || buffer != std::string(kPiece, 'a' + t)) ++wrong[t];
      }
    });
  }
  // The writer's piece starts at 4 * 4096 = 16384, past the readers' pieces, and turns from 'e' to
  // 'z'. A reader that meets either letter has read at someone else's position.
  const std::string last(kPiece, 'z');
  for (int round = 0; round < 200; ++round) {
    EXPECT_EQ(image->writeAt(uint64_t{kPiece} * kThreads, last.data(), kPiece),
              uint64_t{kPiece});
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  image.reset();
  EXPECT_EQ(readWholeFile(path_), bytes.substr(0, kPiece * kThreads) + last);
}

TEST_F(FileTest, AppendCreatesThenAppends) {
  appendToFile(path_, "one\r\n");
  appendToFile(path_, "two\r\n");
  EXPECT_EQ(readWholeFile(path_), "one\r\ntwo\r\n");
  const std::string unwritable = "/nonexistent-dir-for-test/x.log";
  appendToFile(unwritable, "lost");  // silently
  EXPECT_FALSE(std::ifstream(unwritable).is_open());
}

// A file held open takes each append at its end, after what another
// writer added meanwhile, and goes on taking them where it went when it
// is moved; nothing is made again at its old path.
TEST_F(FileTest, AnAppendingFileStaysTheFileItOpened) {
  std::string why;
  const std::unique_ptr<AppendingFile> file = openToAppend(path_, &why);
  ASSERT_NE(file, nullptr) << why;
  EXPECT_TRUE(file->append("one\r\n"));
  appendToFile(path_, "other\r\n");
  EXPECT_TRUE(file->append("two\r\n"));
  const std::string moved = path_ + ".moved";
  ASSERT_EQ(std::rename(path_.c_str(), moved.c_str()), 0);
  EXPECT_TRUE(file->append("three\r\n"));
  EXPECT_EQ(readWholeFile(moved), "one\r\nother\r\ntwo\r\nthree\r\n");
  EXPECT_FALSE(std::ifstream(path_).is_open());
  std::remove(moved.c_str());
  EXPECT_TRUE(file->append("four\r\n"));  // removed: still written to
}

// Sizes below, at and past the large-page size, with tails of odd lengths:
// every byte of each block is the caller's, several blocks live at once,
// and every block is aligned for any type.
TEST(BufferMemory, BlocksOfEverySizeHoldWhatIsWrittenToEachByte) {
  // 5 MiB and a tail covers at least one whole large page wherever the block starts; exactly 2 MiB
  // does so only when the block happens to be aligned to it.
  const size_t sizes[] = {1, 4000, (size_t{2} << 20) - 1, size_t{2} << 20,
                          (size_t{5} << 20) + 12345, size_t{16} << 20};
  std::vector<uint8_t*> blocks;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    auto* block = static_cast<uint8_t*>(allocateBuffer(sizes[i]));
    ASSERT_NE(block, nullptr) << sizes[i];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t),
              0u);
    for (size_t at = 0; at < sizes[i]; ++at) {
      // Adding `i` makes the same position differ between blocks: byte 0 is 0 in the first and 1
      // in the second.
      block[at] = static_cast<uint8_t>(at * 7 + i);
    }
    blocks.push_back(block);
  }
  for (size_t i = 0; i < std::size(sizes); ++i) {
    // Counted, then checked once: a bad 16 MiB block would otherwise report up to sixteen million
    // failures.
    size_t wrong = 0;
    for (size_t at = 0; at < sizes[i]; ++at) {
      wrong += blocks[i][at] != static_cast<uint8_t>(at * 7 + i);
    }
    EXPECT_EQ(wrong, 0u) << sizes[i];
    releaseBuffer(blocks[i]);
  }
  releaseBuffer(nullptr);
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
  // 60 leaves room for a leap second.
  EXPECT_LE(t.second, 60);
}

}  // namespace
