/*
 * Checks the wording and layout of a preview without opening an image. FilePreview values are
 * built by hand, either as files that expanded or as files that did not, and handed to a
 * PreviewReport along with messages. What the report writes at once lands in a string through its
 * callback, while the table, the totals and the status come later from closingText, which works on
 * what the report has gathered until then. Expected lines are compared whole, spaces included, so
 * a change to a column width or a phrase in the report has to be matched here.
 */
#include "app/preview_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "util/text.h"

namespace {

// Splits at line feeds and drops them. A final line feed adds no empty element, so lines.back() is
// the status line, while blank lines inside the text stay as empty strings.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PreviewText, SizesAndCountsReadAtAGlance) {
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048524, "1023.9 KiB"},
      {1048525, "1.0 MiB"},  // not "1024.0 KiB"
      {150 << 20, "150.0 MiB"},
      {uint64_t{4} << 30, "4.0 GiB"},
      {uint64_t{5} << 40, "5.0 TiB"},
      {uint64_t{3} << 50, "3072.0 TiB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(readableBytes(bytes), text);
  const std::pair<uint64_t, const char*> counts[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
  };
  for (const auto& [count, text] : counts) EXPECT_EQ(groupedCount(count), text);
}

// A file that expanded, with records of 1024 bytes. The counts are unsigned and subtracted
// unchecked: `dropped` must not exceed `found`, nor `undecodable` the kept records, or they wrap
// round to huge values. Undecodable records are part of the kept ones but have no rate, so they
// are taken off the count stored under 0.1.
FilePreview sieved(const char* name, uint64_t found, uint64_t dropped,
                   uint64_t undecodable) {
  FilePreview file;
  file.name = name;
  file.size = 5000;
  file.tally.found = found;
  file.tally.dropped = dropped;
  file.tally.kept = found - dropped;
  file.tally.undecodable = undecodable;
  file.tally.bytesBefore = found * 1024 + 17;
  file.tally.bytesAfter = file.tally.kept * 1024;
  // The faster rate is stored first, so a table that starts with 0.1 shows the order of the rates
  // and not that of insertion. Nine significant digits print this key as 100.000002.
  file.tally.byRate[100.0000022] = {0, dropped};
  file.tally.byRate[0.1] = {file.tally.kept - undecodable, 0};
  return file;
}

// The tally stays as FilePreview sets it up, since the totals take no records from a file that did
// not expand. The size matters for an erased file, whose line quotes it as 7 B.
FilePreview failed(const char* name, ExpandOutcome outcome) {
  FilePreview file;
  file.name = name;
  file.size = 7;
  file.expansion = outcome;
  return file;
}

// The run's lines pass through as the run prints them; a file the run
// would erase gets a line saying so right after its message.
TEST(PreviewReport, PrintsTheRunsLinesAndMarksFilesItWouldErase) {
  std::string shown;
  PreviewReport report([&](const std::string& text) { shown += text; });
  report.report(MessageKind::kEntry, "DATA01.GZ;1 5000");
  report.filePreviewed(sieved("DATA01.GZ;1", 10, 4, 1));
  report.report(MessageKind::kEntry, "JUNK.GZ;1 7");
  report.report(MessageKind::kFileFailed, "File JUNK.GZ;1 uncompress error");
  report.filePreviewed(failed("JUNK.GZ;1", ExpandOutcome::kNotExpandable));
  // A file that cannot be read keeps its bytes and its length.
  report.report(MessageKind::kEntry, "GONE.GZ;1 7");
  report.report(MessageKind::kImageFailed,
                "ISO image read error. ISO file is bad");
  report.filePreviewed(failed("GONE.GZ;1", ExpandOutcome::kReadShort));
  report.report(MessageKind::kEntry, "README.TXT;1 46");
  // Each piece begins with its line feed and none ends with one, because report() puts it in front
  // of the text. The thinned file and the unreadable one add nothing of their own; the erase line
  // follows the error message because filePreviewed is called after it.
  EXPECT_EQ(shown,
            "\nDATA01.GZ;1 5000"
            "\nJUNK.GZ;1 7"
            "\nFile JUNK.GZ;1 uncompress error"
            "\n    a run would erase JUNK.GZ;1: zeros over its 7 B, length 0"
            "\nGONE.GZ;1 7"
            "\nISO image read error. ISO file is bad"
            "\nREADME.TXT;1 46");
}

TEST(PreviewReport, EndsWithATableASummaryAndTheRunsStatus) {
  PreviewReport report([](const std::string&) {});
  report.report(MessageKind::kEntry, "A.GZ;1 5000");
  report.filePreviewed(sieved("A.GZ;1", 2000000, 1500000, 3));
  report.filePreviewed(sieved("LONGER_NAME.GZ;1", 10, 0, 0));
  report.filePreviewed(failed("JUNK.GZ;1", ExpandOutcome::kNotExpandable));
  report.filePreviewed(failed("GONE.GZ;1", ExpandOutcome::kReadShort));
  report.filePreviewed(failed("HUGE.GZ;1", ExpandOutcome::kNoMemory));
  report.filePreviewed(failed("TAIL.GZ;1", ExpandOutcome::kDataAfter));
  // The outcome is kExpanded on purpose: being stored in several extents is tested before the
  // outcome, so this file must still be listed as unchanged and counted as left by an error.
  FilePreview sections = failed("BIG.GZ;1", ExpandOutcome::kExpanded);
  sections.sections = true;
  report.filePreviewed(sections);
  const std::string text = report.closingText(0, kExitFileFailed, 20);
  const std::vector<std::string> lines = linesOf(text);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;

  // The rows of the files that are thinned or kept line up under the
  // header.
  const auto header = std::find_if(lines.begin(), lines.end(), [](auto& l) {
    return l.rfind("File ", 0) == 0;
  });
  ASSERT_NE(header, lines.end()) << text;
  // The last column is right-aligned, so its heading ends where the figures end; 5 is the length
  // of "After".
  const size_t afterEnd = header->find("After") + 5;
  // The name column is 16 wide, from LONGER_NAME.GZ;1. Before is 2000000 * 1024 + 17 bytes, or 1.9
  // GiB; after is 500000 * 1024, or 488.3 MiB. The header[n] lookups count on one line per file,
  // which holds while no file has trailing bytes.
  EXPECT_EQ(header[1],
            "A.GZ;1            2000000   500000  1500000           3"
            "     1.9 GiB  488.3 MiB");
  EXPECT_EQ(header[1].size(), afterEnd);
  EXPECT_EQ(header[2].size(), afterEnd);
  EXPECT_EQ(header[3], "JUNK.GZ;1         erased (does not expand)");
  EXPECT_EQ(header[4],
            "GONE.GZ;1         left unchanged (cannot be read whole)");
  EXPECT_EQ(header[5],
            "HUGE.GZ;1         left unchanged (too large for the memory)");
  EXPECT_EQ(header[6],
            "TAIL.GZ;1         left unchanged (data after its members does "
            "not expand)");
  EXPECT_EQ(header[7],
            "BIG.GZ;1          left unchanged (stored in several extents)");

  // Left alone is 1 file with nothing to drop plus 4 left by an error: GONE, HUGE, TAIL and BIG.
  // The records come from the two expanded files: 500000 + 10 kept, of which 3 have no rate,
  // leaving 500,007 at 0.1 Hz.
  for (const char* expected : {
           "  .GZ files                     7",
           "    thinned                     1",
           "    erased                      1",
           "    left alone                  5",
           "      nothing to drop           1",
           "      by an error               4",
           "  records found         2,000,010",
           "    kept                  500,010   (3 undecodable: they always "
           "stay)",
           "    dropped             1,500,000",
           "  Rate (Hz)                Kept      Dropped",
           "  0.1                   500,007            0",
           "  100.000002                  0    1,500,000",
           "  undecodable                 3            0",
       }) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
        << expected << "\n"
        << text;
  }
  // Slowest rate first.
  EXPECT_LT(text.find("  0.1 "), text.find("  100.000002 "));
  EXPECT_EQ(lines.back(),
            "A run would end with exit status 1: a file would be erased or "
            "left unthinned.");
}

TEST(PreviewReport, AnImageThatCannotBeWalkedHasNothingToSumUp) {
  PreviewReport report([](const std::string&) {});
  report.report(MessageKind::kImageFailed, "Can not open ISO image");
  // The sums are left out because the walk failed with -1 and no kEntry message came before. After
  // a single listed entry the same call would include the summary.
  EXPECT_EQ(report.closingText(-1, kExitImageFailed, 20),
            "\n\nA run would end with exit status 2: the image cannot be "
            "opened or read whole.\n");
}

// The other views and checksums come after the summary, one indented line
// each, before the status line; none, no heading.
TEST(PreviewReport, ListsTheOtherViewsBeforeTheStatus) {
  PreviewReport report([](const std::string&) {});
  const std::string without = report.closingText(0, 0, 20);
  EXPECT_EQ(without.find("Other views"), std::string::npos);
  report.otherViews({"1 supplementary tree (Joliet): kept in step",
                     "implanted MD5: does not verify; a run leaves it"});
  const std::string text = report.closingText(0, 0, 20);
  // The search covers the heading and both lines in one string, so it also proves their order,
  // their indent and that nothing stands between them.
  const size_t heading =
      text.find("\nOther views of the files, and checksums over them:\n"
                "  1 supplementary tree (Joliet): kept in step\n"
                "  implanted MD5: does not verify; a run leaves it\n");
  ASSERT_NE(heading, std::string::npos) << text;
  EXPECT_GT(heading, text.find("records"));
  EXPECT_LT(heading, text.find("A run would end with exit status 0"));
}

// The advice names the file that holds more than a worker's share of what
// a run compresses, when it is more than a chunk and there are workers to
// share it: the run then waits for that one file.
TEST(PreviewReport, AdvisesChunksWhenOneFileHoldsMoreThanAWorkersShare) {
  const FilePreview big = sieved("BIG.GZ;1", 2000, 1000, 0);  // 1000 KiB kept
  const FilePreview small = sieved("S.GZ;1", 20, 10, 0);
  // Its 131072 kept bytes would be the whole work of a run, far over a quarter share on 4 workers,
  // so it is the chunk size test that must silence the advice.
  const FilePreview oneChunk = sieved("ONE.GZ;1", 256, 128, 0);  // 128 KiB
  const FilePreview broken = failed("JUNK.GZ;1", ExpandOutcome::kNotExpandable);
  const auto adviceOf = [](int share, const char* how, const char* workers) {
    return formatMessage(
        "One file, BIG.GZ;1, holds %d%% of the data to compress: more than "
        "a worker's\nshare, so the run waits for it. With --chunked its "
        "chunks %s compressed\non %s at once.\n",
        share, how, workers);
  };
  // BIG keeps 1000 KiB and each small file 10 KiB, so the share is 100 * 1000 / 1030 = 97.08, cut
  // to 97 by integer division.
  const std::string wouldBe = adviceOf(97, "would be", "all 4 workers");
  struct Case {
    const char* name;
    std::vector<FilePreview> files;
    int workers;
    bool chunked;
    std::string advice;
    bool leveled = false;
  } const cases[] = {
      {"one large file among small ones", {small, big, small, small}, 4, false,
       wouldBe},
      {"the option given", {small, big, small, small}, 2, true,
       adviceOf(97, "are", "both workers")},
      {"one worker", {small, big}, 1, false, ""},
      {"a file of one chunk", {oneChunk}, 4, false, ""},
      {"half of the work, on 4 workers", {big, big}, 4, false,
       adviceOf(50, "would be", "all 4 workers")},
      {"half of the work, on 2 workers", {big, big}, 2, false, ""},
      {"a worker's share is not more", {big, big, big, big}, 4, false, ""},
      {"files left as they are do not count", {broken, big, small}, 4, false,
       adviceOf(99, "would be", "all 4 workers")},
      {"nothing to compress", {broken}, 4, false, ""},
      // It cannot be had beside a libdeflate level.
      {"a level asked for", {small, big, small, small}, 4, false, "", true},
  };
  // The comparison with a worker's share is strict: two equal files on 2 workers give 1000 * 2
  // against a total of 2000, so there is no advice, while on 4 workers 4000 exceeds 2000. The
  // broken file is skipped, leaving 1000 of 1010 KiB, or 99%.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chunkingAdvice(c.files, c.workers, c.chunked, c.leveled),
              c.advice);
  }
  // It comes after the summary, before the status line.
  PreviewReport report([](const std::string&) {});
  report.report(MessageKind::kEntry, "BIG.GZ;1 5000");
  for (const FilePreview& file : {small, big, small, small}) {
    report.filePreviewed(file);
  }
  const std::string text = report.closingText(0, 0, 20, 4, false);
  const size_t advice = text.find(wouldBe);
  ASSERT_NE(advice, std::string::npos) << text;
  EXPECT_LT(text.find("Summary"), advice);
  EXPECT_LT(advice, text.find("A run would end"));
  // The same report is asked again with the default of one worker, for which chunkingAdvice
  // returns an empty string.
  EXPECT_EQ(report.closingText(0, 0, 20).find("--chunked"), std::string::npos);
}

// With damaged files kept, a file that does not expand is left as it is:
// no line saying it would be erased, and counted as left by an error.
TEST(PreviewReport, DamagedFileKeptIsLeftUnchanged) {
  std::string shown;
  PreviewReport report([&](const std::string& text) { shown += text; });
  report.report(MessageKind::kEntry, "JUNK.GZ;1 7");
  report.report(MessageKind::kFileFailed,
                "File JUNK.GZ;1 uncompress error, left unchanged");
  FilePreview junk = failed("JUNK.GZ;1", ExpandOutcome::kNotExpandable);
  // This flag alone turns the file from erased to unchanged: isErased() then returns false, which
  // suppresses the erase line and changes both the row's wording and the total it counts in.
  junk.damagedKept = true;
  report.filePreviewed(junk);
  EXPECT_EQ(shown,
            "\nJUNK.GZ;1 7\nFile JUNK.GZ;1 uncompress error, left unchanged");
  const std::vector<std::string> lines =
      linesOf(report.closingText(0, kExitFileFailed, 20));
  for (const char* expected : {"JUNK.GZ;1  left unchanged (does not expand)",
                               "    erased                      0",
                               "      by an error               1"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
        << expected;
  }
}

// Bytes after a file's last whole record show under its row and in the
// summary: a thinned file keeps them, and no record count shows them.
TEST(PreviewReport, CountsBytesThatMakeNoRecord) {
  PreviewReport report([](const std::string&) {});
  report.report(MessageKind::kEntry, "RAG.GZ;1 5000");
  FilePreview ragged = sieved("RAG.GZ;1", 10, 4, 0);
  ragged.tally.trailing = 17;
  report.filePreviewed(ragged);
  report.filePreviewed(sieved("EVEN.GZ;1", 10, 4, 0));
  const std::vector<std::string> lines =
      linesOf(report.closingText(0, 0, 20));
  const auto row = std::find_if(lines.begin(), lines.end(), [](auto& l) {
    return l.rfind("RAG.GZ;1 ", 0) == 0;
  });
  ASSERT_NE(row, lines.end());
  // The note is a line of its own directly below its file's row, which pushes the next file to
  // row[2].
  EXPECT_EQ(row[1],
            "  and 17 B after the last whole record, kept after the kept "
            "records");
  EXPECT_EQ(row[2].rfind("EVEN.GZ;1 ", 0), 0u) << row[2];
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "  bytes in no record         17 B   (after a last "
                      "whole record: kept as they are)"),
            lines.end());
  // No entry is reported here, yet the summary is still built because the walk result is 0.
  // Without trailing bytes it must lack the "bytes in no record" row altogether, not show it as
  // zero.
  PreviewReport even([](const std::string&) {});
  even.filePreviewed(sieved("EVEN.GZ;1", 10, 4, 0));
  EXPECT_EQ(even.closingText(0, 0, 20).find("no record"), std::string::npos);
}

}  // namespace
