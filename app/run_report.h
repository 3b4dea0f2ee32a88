// The report a script reads instead of the console: a JSON document with
// what the run was asked, in what it ran, and, once it has ended, what it
// did to each file, view and checksum and the status it ended with.  It is
// written before the image is touched, saying "running", and replaced as
// a whole at the end, so that a run that was killed leaves "running" and
// its process id behind.
#ifndef SIEVEDISC_APP_RUN_REPORT_H_
#define SIEVEDISC_APP_RUN_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/preview.h"
#include "platform/clock.h"
#include "util/message_sink.h"
#include "util/run_account.h"

// Bumped when a field changes its meaning or goes; new fields keep it.
constexpr int kReportFormat = 1;

// What the report says from its start.
struct ReportHead {
  std::string version;
  std::string image;  // its full path
  double maxFrequency = 0;
  bool preview = false;
  // The options as given; 0 where one was not.
  int jobsGiven = 0;
  uint64_t memoryGiven = 0;
  bool chunked = false;
  int level = 0;
  bool keepDamaged = false;
  // In force.
  int workers = 1;
  uint64_t memoryBudget = 0;
  uint64_t memoryCeiling = 0;  // for a file alone; 0: none
  uint64_t memoryLimit = 0;    // 0: none found
  long long pid = 0;
  UtcTime started{};
};

// What it adds at the end.
struct ReportEnd {
  UtcTime ended{};
  int exitStatus = 0;
  const RunAccount* account = nullptr;  // a run's
  // A preview's files, and its lines on the other views and checksums.
  const std::vector<FilePreview>* previewed = nullptr;
  const std::vector<std::string>* otherViews = nullptr;
  struct Message {
    MessageKind kind;
    std::string text;
  };
  const std::vector<Message>* messages = nullptr;
};

// "2027-01-02T15:40:00Z".
std::string isoTime(const UtcTime& time);

// The word for `outcome`: "thinned", "nothing_to_drop", ...
const char* outcomeWord(FileOutcome outcome);

// What a run would do to a previewed file, as far as a preview knows.
FileAccount previewAccount(const FilePreview& file);

// The report's text while the run goes on, and once it has ended.
std::string runningReport(const ReportHead& head);
std::string finishedReport(const ReportHead& head, const ReportEnd& end);

// Passes every message on to `next` and keeps a copy for the report.
class MessageRecorder : public MessageSink {
 public:
  explicit MessageRecorder(MessageSink& next) : next_(next) {}
  void report(MessageKind kind, const std::string& text) override {
    messages_.push_back({kind, text});
    next_.report(kind, text);
  }
  const std::vector<ReportEnd::Message>& messages() const {
    return messages_;
  }

 private:
  MessageSink& next_;
  std::vector<ReportEnd::Message> messages_;
};

#endif  // SIEVEDISC_APP_RUN_REPORT_H_
