// The text a preview shows: the lines a run would print, as a run prints
// them, then a table of the .GZ files, a summary and the status a run would
// end with.
#ifndef SIEVEDISC_APP_PREVIEW_REPORT_H_
#define SIEVEDISC_APP_PREVIEW_REPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/preview.h"
#include "image/sieve.h"
#include "util/message_sink.h"

// "512 B", "1.5 KiB", "143.2 MiB", "4.0 GiB".
std::string readableBytes(uint64_t bytes);

// A count with its thousands grouped: "1,234,567".
std::string groupedCount(uint64_t count);

// The table of the .GZ files, one row each in the walk's order: records
// found, kept, dropped and undecodable and the payload before and after,
// or what happens instead.  `files` need no rate counts.
std::string fileTable(const std::vector<FilePreview>& files);

// What the files of one preview come to.
struct PreviewTotals {
  uint64_t files = 0;
  uint64_t thinned = 0;        // some record dropped
  uint64_t nothingToDrop = 0;  // expanded, every record kept
  uint64_t empty = 0;          // recorded with length 0: nothing to thin
  uint64_t erased = 0;         // zero-filled and recorded with length 0
  uint64_t unchanged = 0;      // left as it was by an error
  SieveTally tally;

  void add(const FilePreview& file);
};

// The summary: the files by what a run does to them, the records and the
// payload, and a table of the decoded records by sample rate.
std::string summaryText(const PreviewTotals& totals, double maxFrequency);

// A word on --chunked when, with several `workers`, one file holds most of
// the data a run compresses (its kept records) and more than one chunk of
// it: a file compresses on one core unless it is chunked.  "" otherwise.
// `chunked`: whether the option was given; `leveled`: whether a libdeflate
// level was (--level, --fast, --best), beside which --chunked cannot be
// had: then "".
std::string chunkingAdvice(const std::vector<FilePreview>& files, int workers,
                           bool chunked, bool leveled = false);

// The closing line: the exit status a run would end with, and why.
std::string runStatusLine(int status);

// Takes the preview's messages and files.  Each message is printed at once
// through `write` after a line feed, as a run prints it, so that the first
// part of the preview is the run's console text line for line; only a file
// a run would erase gets a line of its own after its message.  The files
// are kept for the table.
class PreviewReport : public MessageSink, public PreviewListener {
 public:
  // A reason (MessageKind::kReason) goes to `writeReason`, not `write`.
  explicit PreviewReport(
      std::function<void(const std::string&)> write,
      std::function<void(const std::string&)> writeReason = nullptr)
      : write_(std::move(write)), writeReason_(std::move(writeReason)) {}

  void report(MessageKind kind, const std::string& text) override;
  void filePreviewed(const FilePreview& file) override;
  void otherViews(const std::vector<std::string>& lines) override;

  // The table, the summary, chunkingAdvice and the status line, after the
  // walk; `walked` is its result, `status` the status the messages came
  // to, `workers`, `chunked` and `leveled` how the run would be made.
  std::string closingText(int walked, int status, double maxFrequency,
                          int workers = 1, bool chunked = false,
                          bool leveled = false) const;

  const std::vector<FilePreview>& files() const { return files_; }
  const std::vector<std::string>& otherViews() const { return otherViews_; }

 private:
  std::function<void(const std::string&)> write_;
  std::function<void(const std::string&)> writeReason_;
  std::vector<FilePreview> files_;
  std::vector<std::string> otherViews_;
  PreviewTotals totals_;
  bool listed_ = false;
};

#endif  // SIEVEDISC_APP_PREVIEW_REPORT_H_
