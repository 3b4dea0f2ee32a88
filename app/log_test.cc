#include "app/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/file_contents.h"
#include "tests/stdout_capture.h"

namespace {

using testfix::readWholeFile;

TEST(FormatLogLine, LaysOutTheFixedFields) {
  struct Case {
    UtcTime time;
    std::string text;
    std::string line;
  };
  // The last text holds % and # to show that a message is copied as it stands, neither read as a
  // format nor escaped.
  const Case cases[] = {
      {{2007, 2, 3, 7, 5, 9}, "X.GZ;1 1234",
       "07:05:09 03.02.2007  #X.GZ;1 1234#\r\n"},
      {{2026, 12, 31, 0, 0, 0}, "", "00:00:00 31.12.2026  ##\r\n"},
      {{1999, 1, 1, 23, 59, 59}, "50% #x# %s",
       "23:59:59 01.01.1999  #50% #x# %s#\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatLogLine(c.time, c.text), c.line);
  // Without text, 8 characters of time, a space, 10 of date, two spaces and two # marks make 23;
  // CR LF adds 2.
  EXPECT_EQ(formatLogLine({2026, 1, 1, 0, 0, 0}, "").size(), 23u + 2u);
}

TEST(FormatLogLine, CutsOverlongMessages) {
  const std::string longText(5000, 'm');
  const std::string line = formatLogLine({2026, 1, 1, 0, 0, 0}, longText);
  EXPECT_EQ(line, "00:00:00 01.01.2026  #" + std::string(4072, 'm') + "#\r\n");
}

// Removes the file before and after each test, since logging appends and leftovers would change
// the contents; the process id keeps parallel runs apart.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "/image_" + std::to_string(getpid()) +
            ".iso.log";
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

// The log is process-wide and cannot be closed again, so the state before
// logOpen is looked at in a child process.
TEST_F(LogFileTest, NothingIsLoggedBeforeTheLogIsOpened) {
  const std::string path = path_;
  EXPECT_EXIT(
      {
        reportMessage("early");
        logWrite("early");
        std::exit(access(path.c_str(), F_OK) == 0 ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LogFileTest, ReportAndTheSinkPrintThenAppendOneLinePerMessage) {
  // Existing content must survive, which shows that the log is appended to and not truncated.
  std::ofstream(path_, std::ios::binary) << "earlier run\r\n";
  logOpen(path_);
  testfix::StdoutCapture capture;
  ReportingSink sink;
  reportMessage("X.GZ;1 1234");
  sink.report(MessageKind::kFileFailed, "100% #sure#");
  EXPECT_EQ(capture.finish(), "\nX.GZ;1 1234\n100% #sure#");
  // The clock is real here, so only the digits' positions are checked. The final ## is the
  // message's own # and the closing mark.
  const std::regex expected(
      "earlier run\r\n"
      "\\d\\d:\\d\\d:\\d\\d \\d\\d\\.\\d\\d\\.\\d{4}  #X\\.GZ;1 1234#\r\n"
      "\\d\\d:\\d\\d:\\d\\d \\d\\d\\.\\d\\d\\.\\d{4}  #100% #sure##\r\n");
  const std::string log = readWholeFile(path_);
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

// The log is opened once: moved away during a run, it goes on taking the
// run's lines, and none is made again at its old path.  Process-wide: in a
// child.
TEST_F(LogFileTest, AMovedLogKeepsTakingTheRunsLines) {
  const std::string path = path_;
  const std::string moved = path_ + ".moved";
  EXPECT_EXIT(
      {
        testfix::StdoutCapture capture;
        if (!logOpen(path)) std::exit(2);
        reportMessage("A.GZ;1 10");
        if (std::rename(path.c_str(), moved.c_str()) != 0) std::exit(3);
        reportMessage("B.GZ;1 20");
        capture.finish();
        const std::regex expected(
            "\\d\\d:\\d\\d:\\d\\d \\d\\d\\.\\d\\d\\.\\d{4}  #A\\.GZ;1 10#\r\n"
            "\\d\\d:\\d\\d:\\d\\d \\d\\d\\.\\d\\d\\.\\d{4}  #B\\.GZ;1 20#\r\n");
        const bool whole = std::regex_match(readWholeFile(moved), expected);
        const bool none = access(path.c_str(), F_OK) != 0;
        std::remove(moved.c_str());
        std::exit(whole && none ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LogFileTest, UnwritableLogStillPrints) {
  std::string why;
  EXPECT_FALSE(logOpen("/nonexistent-dir-for-test/a.iso.log", &why));
  EXPECT_FALSE(why.empty());  // the system's own words
  testfix::StdoutCapture capture;
  reportMessage("shown");
  EXPECT_EQ(capture.finish(), "\nshown");
}

// With many runs on one stream, each reason names its image; a reason
// about the log names the log.  The name is process-wide: set in a child.
TEST(ReportReason, NamesTheImageOnceItIsKnown) {
  EXPECT_EXIT(
      {
        testfix::StdoutCapture error(2);
        reportReason("before");
        nameImageInReasons("");
        reportReason("unnamed");
        nameImageInReasons("dir/a\nb.iso");
        reportReason("after");
        reportReasonAbout("dir/a.iso.log", "cannot be written");
        const std::string text = error.finish();
        std::exit(text == "sievedisc: before\n"
                          "sievedisc: unnamed\n"
                          "sievedisc: dir/a?b.iso: after\n"
                          "sievedisc: dir/a.iso.log: cannot be written\n"
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
