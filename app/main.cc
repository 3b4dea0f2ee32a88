// sievedisc [options] <iso file> <max. freq>: thins out the compressed data
// files in the root directory of a disc image, in place.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/console_events.h"
#include "app/exit_prompt.h"
#include "app/exit_status.h"
#include "app/frequency.h"
#include "app/log.h"
#include "app/options.h"
#include "app/preview_report.h"
#include "app/progress_display.h"
#include "app/run_report.h"
#include "image/preview.h"
#include "image/scan_image.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/path.h"
#include "platform/resources.h"
#include "platform/status_line.h"
#include "util/text.h"

namespace {

void print(const char* text) { consoleWrite(text, std::strlen(text)); }
void printText(const std::string& text) {
  consoleWrite(text.data(), text.size());
}

// The status line while `work` runs, when asked for, and the summary
// after it; returns what `work` returns.
template <typename Work>
int withProgress(const CommandLine& line, JobOptions& options, bool preview,
                 Work work) {
  if (!progressWanted(line.progress)) return work();
  RunProgress progress;
  options.progress = &progress;
  ProgressDisplay display(progress, errorIsStatusTerminal(), {},
                          line.imagePath);
  const int walked = work();
  const double seconds = display.stop();
  options.progress = nullptr;
  // A run that never reached the image's files has nothing to sum up.
  if (walked >= 0 || progress.filesDone.load() > 0) {
    for (const std::string& text : summaryLines(progress, seconds, preview)) {
      reportReason(text);
    }
  }
  return walked;
}

// Reads the image only and shows what a run would do; returns the status
// the run would end with.
// The report, when one is asked for: what the run is and, at the end, what
// it did.
class ReportFile {
 public:
  ReportFile(const CommandLine& line, ReportHead head)
      : path_(line.reportPath ? line.reportPath : ""), head_(std::move(head)) {}

  // Before the image is touched: false, saying why, when it cannot be
  // written, and the run must not start.
  bool begin() {
    if (path_.empty()) return true;
    if (namesImageOrLog()) {
      reportReason("the report " + path_ +
                   " is the image or its log: it is not written over it; "
                   "the run does not start");
      return false;
    }
    std::string why;
    if (replaceFile(path_, runningReport(head_), &why)) return true;
    reportReason("the report " + path_ + " cannot be written (" + why +
                 "); the run does not start");
    return false;
  }

  void end(ReportEnd end) {
    if (path_.empty()) return;
    end.ended = utcNow();
    std::string why;
    if (!replaceFile(path_, finishedReport(head_, end), &why)) {
      reportReason("the report " + path_ + " cannot be written (" + why +
                   "): it still says the run is running");
    }
  }

 private:
  // The report written there would take the image's place, or the log's.
  bool namesImageOrLog() const;

  const std::string path_;
  const ReportHead head_;
};

bool ReportFile::namesImageOrLog() const {
  const std::string log = head_.image + ".log";
  std::string full;
  if (fullPathName(path_, &full) && (full == head_.image || full == log)) {
    return true;
  }
  return sameFile(path_, head_.image) || sameFile(path_, log);
}

ReportHead reportHead(const CommandLine& line, const JobOptions& options,
                      const std::string& fullPath, uint64_t limit) {
  ReportHead head;
  head.version = SIEVEDISC_VERSION;
  head.image = fullPath;
  head.maxFrequency = line.maxFrequency;
  head.preview = line.dryRun;
  head.jobsGiven = line.jobsGiven ? line.jobs : 0;
  head.memoryGiven = line.memory;
  head.chunked = line.chunked;
  head.level = line.level;
  head.keepDamaged = line.keepDamaged;
  head.workers = options.workers;
  head.memoryBudget = options.memoryBudget;
  head.memoryCeiling = options.memoryCeiling;
  head.memoryLimit = limit;
  head.pid = processId();
  head.started = utcNow();
  return head;
}

int preview(const CommandLine& line, JobOptions& options,
            const std::string& fullPath, ReportFile& reportFile) {
  printText(
      formatMessage("Preview of %s at max. freq %s Hz: what a run would "
                    "do.\nThe image is only read; nothing is written "
                    "and nothing is logged.\n",
                    line.imagePath, frequencyText(line.maxFrequency).c_str()));
  PreviewReport report(printText, reportReason);
  MessageRecorder recorder(report);
  StatusSink sink(recorder);
  const int walked = withProgress(line, options, true, [&] {
    return previewImage(line.imagePath, line.maxFrequency, sink, report,
                        options, fullPath.c_str());
  });
  const int status = walked < 0 ? kExitImageFailed : sink.exitStatus();
  printText(report.closingText(walked, status, line.maxFrequency,
                               options.workers, options.chunked,
                               options.level != 0));
  ReportEnd end;
  end.exitStatus = status;
  end.previewed = &report.files();
  end.otherViews = &report.otherViews();
  end.messages = &recorder.messages();
  reportFile.end(end);
  return status;
}

// The exit prompt, but for a preview, which only shows, and where it was
// asked away.
void endPrompt(const CommandLine& line) {
  if (!line.dryRun && !line.noPrompt) waitForKeyAndExit();
}

}  // namespace

int main(int argc, char** argv) {
  ignoreVanishedReaders();
  CommandLine line;
  std::string wrong;
  if (parseCommandLine(argc, argv, &line, &wrong) != 0) {
    print(kUsageText);
    reportReason(wrong + "; try 'sievedisc --help'");
    return kExitUnusable;
  }
  if (line.help || line.version) {
    const uint64_t limit = memoryLimit();
    print((line.help
               ? helpText(jobMemory(line.memory, limit, line.jobs).budget,
                          limit)
               : versionText())
              .c_str());
    return 0;
  }
  installConsoleEventHandler(consoleEventHandler);
  nameImageInReasons(line.imagePath);
  JobOptions options;
  options.workers = line.jobs;
  options.chunked = line.chunked;
  options.level = line.level;
  options.keepDamaged = line.keepDamaged;
  // A job's memory limit is one the run may not pass: past it the kernel
  // kills the process, and a file too large for it is better left.
  const uint64_t limit = memoryLimit();
  const WalkMemory memory = jobMemory(line.memory, limit, options.workers);
  options.memoryBudget = memory.budget;
  options.memoryCeiling = memory.ceiling;
  std::string fullPath;
  std::string why;
  if (!fullPathName(line.imagePath, &fullPath, &why)) {
    const std::vector<ReportEnd::Message> messages = {
        {MessageKind::kImageFailed, "Bad file name"},
        {MessageKind::kReason, "no full path for the image '" +
                                   std::string(line.imagePath) + "': " + why}};
    print(("\n" + messages[0].text).c_str());
    reportReason(messages[1].text);
    // A report from an earlier run there must not stand for this one.
    ReportFile reportFile(line, reportHead(line, options, line.imagePath,
                                           limit));
    ReportEnd end;
    end.exitStatus = kExitImageFailed;
    end.messages = &messages;
    reportFile.end(end);
    endPrompt(line);
    return kExitImageFailed;
  }
  // A preview expands every file too, and as much needs the memory kept.
  keepFreedMemory();
  ReportFile reportFile(line, reportHead(line, options, fullPath, limit));
  if (!reportFile.begin()) {
    endPrompt(line);
    return kExitImageFailed;
  }
  if (line.dryRun) {
    const int status = preview(line, options, fullPath, reportFile);
    endPrompt(line);
    return status;
  }
  if (!logOpen(fullPath + ".log", &why)) {
    reportReasonAbout(std::string(line.imagePath) + ".log",
                      "cannot be written (" + why +
                          "); the run goes on without a log");
  }
  RunAccount account;
  options.account = &account;
  ReportingSink reporting;
  MessageRecorder recorder(reporting);
  StatusSink sink(recorder);
  const int walked = withProgress(line, options, false, [&] {
    return scanImage(line.imagePath, line.maxFrequency, sink, options,
                     fullPath.c_str());
  });
  const int status = walked < 0 ? kExitImageFailed : sink.exitStatus();
  ReportEnd end;
  end.exitStatus = status;
  end.account = &account;
  end.messages = &recorder.messages();
  reportFile.end(end);
  endPrompt(line);
  return status;
}
