/*
 * Checks the progress texts against exact strings, and the rate and time left against hand-made
 * samples, by setting the counters of a RunProgress directly. The summary tests fill in fates and
 * byte counts the same way. The ProgressDisplay tests start the real thread and capture descriptor
 * 2, standard error, to see what it writes. Those depend on real time, so they demand a minimum of
 * status lines rather than an exact number.
 */
#include "app/progress_display.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "app/log.h"
#include "tests/stdout_capture.h"

namespace {

TEST(ProgressText, ShowsBytesAndTimesAsAUserReadsThem) {
  // 1023 and 1024 sit on either side of the first unit change. The last entry is built from
  // uint64_t values because 5 << 30 does not fit in 32 bits.
  const std::pair<uint64_t, const char*> bytes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {88u << 20, "88.0 MiB"},
      {(uint64_t{5} << 30) + (uint64_t{1} << 29), "5.5 GiB"},
  };
  for (const auto& b : bytes) EXPECT_EQ(formatBytes(b.first), b.second);
  // 59.4 and 3599.4 round down to the last whole second before the format changes, and 3725 loses
  // its 5 odd seconds once hours are shown.
  const std::pair<double, const char*> seconds[] = {
      {0.44, "0.4 s"}, {9.94, "9.9 s"},        {12.4, "12 s"},
      {59.4, "59 s"},  {65, "1 min 05 s"},     {3599.4, "59 min 59 s"},
      {3725, "1 h 02 min"},
  };
  for (const auto& s : seconds) EXPECT_EQ(formatSeconds(s.first), s.second);
}

TEST(ProgressText, SaysWhatIsNotKnownYet) {
  // Rate and time left keep their default of -1 here, which progressText must put into words.
  ProgressFigures figures;
  figures.filesDone = 3;
  figures.filesTotal = 12;
  figures.bytesDone = 41u << 20;
  figures.bytesTotal = 88u << 20;
  EXPECT_EQ(progressText(figures),
            "sievedisc: 3/12 .GZ files, 41.0 MiB of 88.0 MiB (46%), rate not "
            "known yet, time left not known yet");
  figures.bytesPerSecond = 9.5 * (1 << 20);
  // Below ten seconds one decimal is shown, hence "5.0 s" rather than "5 s".
  figures.secondsLeft = 5;
  EXPECT_EQ(progressText(figures),
            "sievedisc: 3/12 .GZ files, 41.0 MiB of 88.0 MiB (46%), 9.5 MiB/s, "
            "5.0 s left");
  // Nothing to do is all done.
  EXPECT_NE(progressText(ProgressFigures()).find("(100%)"), std::string::npos);
}

TEST(ProgressText, RateCoversOnlyTheLastSeconds) {
  RateWindow window(5);
  window.add(0, 0);
  EXPECT_LT(window.bytesPerSecond(), 0);
  window.add(0.5, 100);
  EXPECT_LT(window.bytesPerSecond(), 0) << "half a second is too little";
  window.add(1, 1000);
  EXPECT_DOUBLE_EQ(window.bytesPerSecond(), 1000);
  // A burst at the start, then 10 bytes a second: after the span has
  // passed, only the slow part counts.
  for (int t = 2; t <= 20; ++t) window.add(t, 1000 + 10 * (t - 1));
  // The oldest sample left is the one at 15 with 1140 bytes, and the newest at 20 has 1190: 50
  // bytes over 5 seconds.
  EXPECT_NEAR(window.bytesPerSecond(), 10, 1e-9);
}

TEST(ProgressText, TimeLeftFollowsTheRate) {
  RunProgress progress;
  progress.filesTotal = 2;
  progress.bytesTotal = 1000;
  RateWindow window;
  progress.bytesDone = 0;
  // A single sample gives no rate, so with 1000 bytes left the time is unknown.
  EXPECT_LT(figuresOf(progress, 0, window).secondsLeft, 0);
  progress.bytesDone = 200;
  // 200 bytes in 2 seconds make 100 a second, and the remaining 800 bytes need 8 seconds.
  const ProgressFigures figures = figuresOf(progress, 2, window);
  EXPECT_DOUBLE_EQ(figures.bytesPerSecond, 100);
  EXPECT_DOUBLE_EQ(figures.secondsLeft, 8);
  // Work credited twice (a file run again) never shows more than all.
  progress.bytesDone = 1300;
  progress.filesDone = 2;
  const ProgressFigures done = figuresOf(progress, 3, window);
  EXPECT_EQ(done.bytesDone, 1000u);
  EXPECT_EQ(done.secondsLeft, 0);
}

TEST(ProgressSummary, CountsEachFateAndTheData) {
  RunProgress progress;
  progress.filesDone = 7;
  // The fates are indexed by the enum's value; the four counts add up to the 7 files done.
  progress.fates[static_cast<int>(FileFate::kThinned)] = 3;
  progress.fates[static_cast<int>(FileFate::kErased)] = 1;
  progress.fates[static_cast<int>(FileFate::kNothingToDrop)] = 2;
  progress.fates[static_cast<int>(FileFate::kUnreadable)] = 1;
  progress.bytesBefore = 4u << 20;
  progress.bytesAfter = 1u << 20;
  const std::vector<std::string> lines = summaryLines(progress, 65, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "7 .GZ files: 3 thinned, 1 erased, 3 left unchanged (2 nothing "
            "to drop, 1 could not be read)");
  EXPECT_EQ(lines[1],
            ".GZ data 4.0 MiB before, 1.0 MiB after (25.0%), in 1 min 05 s");

  // With no bytes before there is no percentage, and with no unchanged files no parenthesis.
  RunProgress none;
  EXPECT_EQ(summaryLines(none, 0.2, false),
            (std::vector<std::string>{
                "0 .GZ files: 0 thinned, 0 erased, 0 left unchanged",
                ".GZ data 0 B before, 0 B after, in 0.2 s"}));
  // The preview line uses only these two counters and the time; 3000 / 1024 is 2.93, shown as 2.9
  // KiB.
  none.filesDone = 2;
  none.bytesTotal = 3000;
  EXPECT_EQ(summaryLines(none, 1.5, true),
            std::vector<std::string>{"previewed 2 .GZ files, 2.9 KiB, in 1.5 s"});
  // One file is one.
  RunProgress one;
  one.filesDone = 1;
  one.fates[static_cast<int>(FileFate::kEmpty)] = 1;
  EXPECT_EQ(summaryLines(one, 0.2, false)[0],
            "1 .GZ file: 0 thinned, 0 erased, 1 left unchanged (1 empty)");
  EXPECT_EQ(summaryLines(one, 0.2, true)[0],
            "previewed 1 .GZ file, 0 B, in 0.2 s");
}

// Not at a terminal each status is a whole line of its own, even with
// reasons written beside it from another thread, and the display stops at
// once.
TEST(ProgressDisplay, WritesWholeLinesBesideOtherText) {
  RunProgress progress;
  progress.filesTotal = 4;
  progress.bytesTotal = 4000;
  testfix::StdoutCapture error(2);
  std::thread work([&] {
    // Forty steps of 100 bytes reach the total of 4000, and every tenth step finishes a file. The
    // sleeps add up to at least 200 ms, ten times the display's interval.
    for (int i = 0; i < 40; ++i) {
      progress.bytesDone += 100;
      if (i % 10 == 9) ++progress.filesDone;
      reportReason("a reason " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  {
    ProgressDisplay display(progress, false, std::chrono::milliseconds(20));
    // Joined before stop() so that the display runs beside the writer to its end.
    work.join();
    // The destructor calls stop() again at the closing brace, so this also exercises a repeated
    // stop.
    display.stop();
  }
  const std::string text = error.finish();
  std::istringstream lines(text);
  std::string line;
  int statuses = 0;
  int reasons = 0;
  // A status torn by a reason would match neither pattern and fail below. 4000 bytes read as 3.9
  // KiB.
  const std::regex status(
      R"(sievedisc: [0-4]/4 \.GZ files, [0-9.]+ (B|KiB) of 3\.9 KiB \([0-9]+%\), .*)");
  while (std::getline(lines, line)) {
    if (std::regex_match(line, std::regex("sievedisc: a reason [0-9]+"))) {
      ++reasons;
    } else {
      EXPECT_TRUE(std::regex_match(line, status)) << line;
      ++statuses;
    }
  }
  EXPECT_EQ(reasons, 40);
  EXPECT_GE(statuses, 1);
}

TEST(ProgressDisplay, ShowsNothingForAShortRun) {
  RunProgress progress;
  testfix::StdoutCapture error(2);
  // With an interval of a minute, stop() has to wake the waiting thread, or the test would hang
  // that long.
  ProgressDisplay display(progress, false, std::chrono::milliseconds(60000));
  display.stop();
  EXPECT_EQ(error.finish(), "");
}

}  // namespace
