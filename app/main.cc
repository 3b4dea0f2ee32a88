// sievedisc [options] <iso file> <max. freq>: thins out the compressed data
// files in the root directory of a disc image, in place.

#include <cstring>
#include <string>

#include "app/console_events.h"
#include "app/exit_prompt.h"
#include "app/exit_status.h"
#include "app/log.h"
#include "app/options.h"
#include "app/preview_report.h"
#include "app/progress_display.h"
#include "image/preview.h"
#include "image/scan_image.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/path.h"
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
  ProgressDisplay display(progress, errorIsStatusTerminal());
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
int preview(const CommandLine& line, JobOptions& options,
            const std::string& fullPath) {
  printText(
      formatMessage("Preview of %s at max. freq %d Hz: what a run would "
                    "do.\nThe image is only read; nothing is written "
                    "and nothing is logged.\n",
                    line.imagePath, static_cast<int>(line.maxFrequency)));
  PreviewReport report(printText, reportReason);
  StatusSink sink(report);
  const int walked = withProgress(line, options, true, [&] {
    return previewImage(line.imagePath, line.maxFrequency, sink, report,
                        options, fullPath.c_str());
  });
  const int status = walked < 0 ? kExitImageFailed : sink.exitStatus();
  printText(report.closingText(walked, status, line.maxFrequency,
                               options.workers, options.chunked,
                               options.level != 0));
  return status;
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
    print((line.help ? helpText() : versionText()).c_str());
    return 0;
  }
  installConsoleEventHandler(consoleEventHandler);
  std::string fullPath;
  std::string why;
  if (!fullPathName(line.imagePath, &fullPath, &why)) {
    print("\nBad file name");
    reportReason("no full path for the image '" +
                 std::string(line.imagePath) + "': " + why);
    waitForKeyAndExit();
    return kExitImageFailed;
  }
  // A preview expands every file too, and as much needs the memory kept.
  keepFreedMemory();
  JobOptions options;
  options.workers = line.jobs;
  options.chunked = line.chunked;
  options.level = line.level;
  options.keepDamaged = line.keepDamaged;
  if (line.dryRun) {
    const int status = preview(line, options, fullPath);
    waitForKeyAndExit();
    return status;
  }
  logOpen(fullPath + ".log");
  ReportingSink reporting;
  StatusSink sink(reporting);
  const int walked = withProgress(line, options, false, [&] {
    return scanImage(line.imagePath, line.maxFrequency, sink, options,
                     fullPath.c_str());
  });
  waitForKeyAndExit();
  return walked < 0 ? kExitImageFailed : sink.exitStatus();
}
