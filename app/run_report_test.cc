/*
 * Checks the report text by parsing it back as JSON and comparing single values, so spacing plays
 * no part. Two helpers build fixed input, and the tests hang accounts, messages or previews on a
 * ReportEnd. That struct holds bare pointers to them, so they must live until finishedReport
 * returns. The preview test also calls previewAccount directly before it sends the same files
 * through the whole report.
 */
#include "app/run_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// The tests repeat these values as literals, so a change here must be made there too. The zeros in
// jobsGiven and memoryLimit must reach the report as null, not as 0.
ReportHead head() {
  ReportHead h;
  h.version = "1.2.3";
  h.image = "/archive/disc 7.iso";
  h.maxFrequency = 20;
  h.jobsGiven = 0;
  h.memoryGiven = uint64_t{150} << 20;
  h.level = 6;
  h.workers = 2;
  h.memoryBudget = 42;
  h.memoryLimit = 0;
  h.pid = 4321;
  // Single-digit fields, so the expected 2027-01-02T03:04:05Z also checks the padding to two
  // digits.
  h.started = {2027, 1, 2, 3, 4, 5};
  return h;
}

// The record counts are set only for a sieved file; for one that was not, the report shows null in
// their place.
FileAccount file(const char* name, FileOutcome outcome, uint32_t before,
                 uint32_t after, bool sieved = false) {
  FileAccount f;
  f.name = name;
  f.outcome = outcome;
  f.oldLength = before;
  f.newLength = after;
  f.sieved = sieved;
  if (sieved) {
    f.recordsKept = 10;
    f.recordsDropped = 5;
    f.recordsUndecodable = 1;
  }
  return f;
}

TEST(RunReport, RunningSaysWhatRunsAndNothingOfAnEnd) {
  const json report = json::parse(runningReport(head()));
  EXPECT_EQ(report.begin().key(), "format");  // first, for a reader's eye
  EXPECT_EQ(report["format"], kReportFormat);
  EXPECT_EQ(report["state"], "running");
  EXPECT_EQ(report["version"], "1.2.3");
  EXPECT_EQ(report["image"], "/archive/disc 7.iso");
  EXPECT_EQ(report["max_frequency"], 20);
  EXPECT_TRUE(report["options"]["jobs"].is_null());  // not given
  EXPECT_EQ(report["options"]["memory"], uint64_t{150} << 20);
  EXPECT_EQ(report["options"]["level"], 6);
  EXPECT_EQ(report["options"]["dry_run"], false);
  EXPECT_EQ(report["workers"], 2);
  EXPECT_EQ(report["memory_budget"], 42);
  EXPECT_TRUE(report["memory_limit"].is_null());
  EXPECT_EQ(report["pid"], 4321);
  EXPECT_EQ(report["started"], "2027-01-02T03:04:05Z");
  for (const char* late : {"ended", "exit_status", "counts", "files"}) {
    // The keys must be absent, not null. contains() asks for that, while operator[] on a const
    // json requires that the key exists.
    EXPECT_FALSE(report.contains(late)) << late;
  }
}

// Every outcome has its word, and the counts add up by it.
TEST(RunReport, FinishedCountsEachOutcomeAndListsEachFile) {
  const struct {
    FileOutcome outcome;
    const char* word;
  } words[] = {
      {FileOutcome::kThinned, "thinned"},
      {FileOutcome::kNothingToDrop, "nothing_to_drop"},
      {FileOutcome::kDoesNotFit, "does_not_fit"},
      {FileOutcome::kErased, "erased"},
      {FileOutcome::kKeptDamaged, "kept_damaged"},
      {FileOutcome::kReadError, "read_error"},
      {FileOutcome::kTooLarge, "too_large"},
      {FileOutcome::kSeveralExtents, "several_extents"},
      {FileOutcome::kEmpty, "empty"},
  };
  RunAccount account;
  for (const auto& w : words) {
    const bool thinned = w.outcome == FileOutcome::kThinned;
    const bool erased = w.outcome == FileOutcome::kErased;
    // A thinned file goes from 100 to 60, an erased one to 0, and the others stay at 100.
    account.files.push_back(file(w.word, w.outcome, 100,
                                 thinned ? 60 : erased ? 0 : 100, thinned));
  }
  // A second thinned file, so that its count must reach 2. It lands at index 9, after the nine
  // rows of the table.
  account.files.push_back(file("B.GZ;1", FileOutcome::kThinned, 50, 20, true));
  // One view for each state: names updated gives "renewed", only names left gives "unchanged", and
  // a view left whole gives "left" with its reason.
  ViewAccount joliet;
  joliet.view = "the Joliet tree";
  joliet.updated = 2;
  ViewAccount primary;
  primary.view = "the primary tree";
  primary.namesLeft = {"/X in the primary tree ...: left as it is"};
  ViewAccount udf;
  udf.view = "the UDF file system";
  udf.left = true;
  udf.why = "it spans several partitions";
  account.views = {joliet, primary, udf};
  account.checksums = {{"implanted MD5", true, ""},
                       {"MD5 array at block 9 (3 items)", false, "damaged"}};
  // A failed file and its reason do not speak for the image: image_failed must stay false and
  // image_error null, even with exit status 1.
  const std::vector<ReportEnd::Message> messages = {
      {MessageKind::kEntry, "A.GZ;1 100"},
      {MessageKind::kFileFailed, "File A.GZ;1 uncompress error"},
      {MessageKind::kReason, "why"}};
  ReportEnd end;
  end.ended = {2027, 1, 2, 3, 5, 0};
  end.exitStatus = 1;
  end.account = &account;
  end.messages = &messages;
  const json report = json::parse(finishedReport(head(), end));
  EXPECT_EQ(report["state"], "finished");
  EXPECT_EQ(report["ended"], "2027-01-02T03:05:00Z");
  EXPECT_EQ(report["exit_status"], 1);
  EXPECT_EQ(report["image_failed"], false);
  EXPECT_TRUE(report["image_error"].is_null());
  const json& counts = report["counts"];
  EXPECT_EQ(counts["files"], 10);
  EXPECT_EQ(counts["thinned"], 2);
  EXPECT_EQ(counts["erased"], 1);
  // 2 thinned, 1 erased and 7 left make up the 10 files, so each file is counted in just one of
  // the three.
  EXPECT_EQ(counts["left"], 7);
  for (const auto& w : words) {
    if (w.outcome == FileOutcome::kThinned ||
        w.outcome == FileOutcome::kErased) {
      // These files were changed, so left_why must lack their word altogether rather than hold a
      // 0.
      EXPECT_FALSE(counts["left_why"].contains(w.word)) << w.word;
    } else {
      EXPECT_EQ(counts["left_why"][w.word], 1) << w.word;
    }
  }
  EXPECT_EQ(counts["bytes_before"], 950);
  // Seven files stay at 100, the thinned ones end at 60 and 20, and the erased one adds nothing:
  // 780, against 9 * 100 + 50 = 950 before.
  EXPECT_EQ(counts["bytes_after"], 100 * 7 + 60 + 20);
  ASSERT_EQ(report["files"].size(), 10u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(report["files"][i]["outcome"], words[i].word);
    EXPECT_EQ(report["files"][i]["name"], words[i].word);
  }
  const json& thinned = report["files"][9];
  EXPECT_EQ(thinned["old_length"], 50);
  EXPECT_EQ(thinned["new_length"], 20);
  EXPECT_EQ(thinned["records_kept"], 10);
  EXPECT_EQ(thinned["records_dropped"], 5);
  EXPECT_EQ(thinned["records_undecodable"], 1);
  EXPECT_TRUE(report["files"][1]["records_kept"].is_null());  // not sieved
  ASSERT_EQ(report["views"].size(), 3u);
  EXPECT_EQ(report["views"][0]["state"], "renewed");
  EXPECT_EQ(report["views"][0]["names_updated"], 2);
  EXPECT_EQ(report["views"][1]["state"], "unchanged");
  EXPECT_EQ(report["views"][1]["names_left"].size(), 1u);
  EXPECT_EQ(report["views"][2]["state"], "left");
  EXPECT_EQ(report["views"][2]["why"], "it spans several partitions");
  EXPECT_EQ(report["checksums"][0]["state"], "renewed");
  EXPECT_TRUE(report["checksums"][0]["why"].is_null());
  EXPECT_EQ(report["checksums"][1]["state"], "left");
  ASSERT_EQ(report["messages"].size(), 3u);
  EXPECT_EQ(report["messages"][1]["kind"], "file_failed");
  EXPECT_EQ(report["messages"][2]["kind"], "reason");
  EXPECT_EQ(report["messages"][0]["text"], "A.GZ;1 100");
}

// Names come from the image as stored, and need not be UTF-8: such a byte
// shows as U+FFFD, and the report is still written.
TEST(RunReport, ANameThatIsNoUtf8IsShownNotFatal) {
  ReportHead h = head();
  // In UTF-8, 0xE9 opens a three-byte sequence, which the dot after it cannot continue. The dot
  // also ends the hex escape, which would take in a hex digit.
  h.image = "/archive/caf\xE9.iso";
  RunAccount account;
  account.files.push_back(file("D\xE9.GZ;1", FileOutcome::kEmpty, 0, 0));
  const std::vector<ReportEnd::Message> messages = {
      {MessageKind::kEntry, "D\xE9.GZ;1 0"}};
  ReportEnd end;
  end.account = &account;
  end.messages = &messages;
  // parse() rejects invalid UTF-8, so getting past this line already shows that the bad byte was
  // replaced.
  const json running = json::parse(runningReport(h));
  EXPECT_EQ(running["image"], "/archive/caf\xEF\xBF\xBD.iso");
  const json report = json::parse(finishedReport(h, end));
  EXPECT_EQ(report["files"][0]["name"], "D\xEF\xBF\xBD.GZ;1");
  EXPECT_EQ(report["messages"][0]["text"], "D\xEF\xBF\xBD.GZ;1 0");
}

// The error is the first kImageFailed text joined by a colon to the reason that follows it; the
// later kImageFailed does not replace it.
TEST(RunReport, AnImageThatFailedSaysSo) {
  const std::vector<ReportEnd::Message> messages = {
      {MessageKind::kImageFailed, "Can not open ISO image"},
      {MessageKind::kReason, "cannot open /a.iso: Permission denied"},
      {MessageKind::kImageFailed, "ISO image write error. ISO file is bad"}};
  ReportEnd end;
  end.exitStatus = 2;
  end.messages = &messages;
  // With no files in the account, the report still carries a zero count and an empty list.
  RunAccount none;
  end.account = &none;
  const json report = json::parse(finishedReport(head(), end));
  EXPECT_EQ(report["image_failed"], true);
  EXPECT_EQ(report["image_error"],
            "Can not open ISO image: cannot open /a.iso: Permission denied");
  EXPECT_EQ(report["counts"]["files"], 0);
  EXPECT_TRUE(report["files"].empty());
}

// A preview says what a run would do, as far as it can know without
// compressing: a file that drops records has no new length yet.
TEST(RunReport, PreviewGivesWhatARunWouldDo) {
  // The variants are copied from one another, and those from dataAfter on still carry 2 dropped
  // records. previewAccount must therefore let expansion, sections and empty outweigh the tally:
  // the damaged file, with 3 kept and 2 dropped, is erased, not thinned.
  FilePreview expanded;
  expanded.name = "A.GZ;1";
  expanded.size = 100;
  expanded.tally.kept = 3;
  expanded.tally.dropped = 2;
  FilePreview whole = expanded;
  whole.tally.dropped = 0;
  FilePreview trailing = whole;
  trailing.tally.trailing = 10;
  FilePreview dataAfter = expanded;
  dataAfter.expansion = ExpandOutcome::kDataAfter;
  FilePreview damaged = expanded;
  damaged.expansion = ExpandOutcome::kNotExpandable;
  FilePreview damagedKept = damaged;
  damagedKept.damagedKept = true;
  FilePreview unread = expanded;
  unread.expansion = ExpandOutcome::kReadShort;
  FilePreview large = expanded;
  large.expansion = ExpandOutcome::kNoMemory;
  FilePreview sections = expanded;
  sections.sections = true;
  FilePreview empty = expanded;
  empty.size = 0;
  empty.empty = true;
  const struct {
    FilePreview file;
    FileOutcome outcome;
    // Where this is false, newLength is a filler and is not compared.
    bool lengthKnown;
    uint32_t newLength;
  } cases[] = {
      {expanded, FileOutcome::kThinned, false, 0},
      {whole, FileOutcome::kNothingToDrop, false, 0},
      // A partial record stays: on its own it is nothing to drop.
      {trailing, FileOutcome::kNothingToDrop, false, 0},
      {dataAfter, FileOutcome::kDataAfter, true, 100},
      {damaged, FileOutcome::kErased, true, 0},
      {damagedKept, FileOutcome::kKeptDamaged, true, 100},
      {unread, FileOutcome::kReadError, true, 100},
      {large, FileOutcome::kTooLarge, true, 100},
      {sections, FileOutcome::kSeveralExtents, true, 100},
      {empty, FileOutcome::kEmpty, true, 0},
  };
  std::vector<FilePreview> files;
  for (const auto& c : cases) {
    const FileAccount account = previewAccount(c.file);
    EXPECT_EQ(account.outcome, c.outcome) << outcomeWord(c.outcome);
    EXPECT_EQ(account.newLengthKnown, c.lengthKnown) << outcomeWord(c.outcome);
    if (c.lengthKnown) {
      EXPECT_EQ(account.newLength, c.newLength);
    }
    files.push_back(c.file);
  }
  ReportHead h = head();
  h.preview = true;
  const std::vector<std::string> views = {"the Joliet tree: ..."};
  ReportEnd end;
  // A preview leaves account and messages null, so finishedReport must work from the previewed
  // files alone.
  end.previewed = &files;
  end.otherViews = &views;
  const json report = json::parse(finishedReport(h, end));
  EXPECT_EQ(report["state"], "preview");
  EXPECT_EQ(report["options"]["dry_run"], true);
  // The first three files have no known new length, so there is no total to give.
  EXPECT_TRUE(report["counts"]["bytes_after"].is_null());
  EXPECT_TRUE(report["files"][0]["new_length"].is_null());
  EXPECT_EQ(report["files"][0]["records_dropped"], 2);
  EXPECT_EQ(report["other_views"], views);
  EXPECT_FALSE(report.contains("views"));
}

}  // namespace
