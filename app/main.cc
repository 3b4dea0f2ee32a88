// sievedisc [options] <iso file> <max. freq>: thins out the compressed data
// files in the root directory of a disc image, in place.

#include <cstring>
#include <string>

#include "app/console_events.h"
#include "app/exit_prompt.h"
#include "app/exit_status.h"
#include "app/log.h"
#include "app/options.h"
#include "image/scan_image.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/path.h"

namespace {

void print(const char* text) { consoleWrite(text, std::strlen(text)); }

}  // namespace

int main(int argc, char** argv) {
  ignoreVanishedReaders();
  CommandLine line;
  if (parseCommandLine(argc, argv, &line) != 0) {
    print(kUsageText);
    return kExitUnusable;
  }
  if (line.help || line.version) {
    print((line.help ? helpText() : versionText()).c_str());
    return 0;
  }
  installConsoleEventHandler(consoleEventHandler);
  std::string fullPath;
  if (!fullPathName(line.imagePath, &fullPath)) {
    print("\nBad file name");
    waitForKeyAndExit();
    return kExitImageFailed;
  }
  logOpen(fullPath + ".log");
  keepFreedMemory();
  ReportingSink reporting;
  StatusSink sink(reporting);
  WalkOptions options;
  options.workers = line.jobs;
  const int walked =
      scanImage(line.imagePath, line.maxFrequency, sink, options);
  waitForKeyAndExit();
  return walked < 0 ? kExitImageFailed : sink.exitStatus();
}
