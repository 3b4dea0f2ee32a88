// sievedisc <iso file> <max. freq>: thins out the compressed data files in
// the root directory of a disc image, in place.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/console_events.h"
#include "app/exit_prompt.h"
#include "app/frequency.h"
#include "app/log.h"
#include "image/scan_image.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/path.h"

namespace {

void print(const char* text) { consoleWrite(text, std::strlen(text)); }

// Takes "-j N" or "--jobs N" and "--" before the two arguments; returns how
// many words they took, or -1 for a count that is no whole number from 1.
int takeLeadingOptions(int argc, char** argv, int* workers) {
  int taken = 0;
  while (1 + taken < argc) {
    const char* word = argv[1 + taken];
    if (std::strcmp(word, "--") == 0) return taken + 1;
    if (std::strcmp(word, "-j") != 0 && std::strcmp(word, "--jobs") != 0) {
      return taken;
    }
    if (2 + taken >= argc) return -1;
    char* end = nullptr;
    const long count = std::strtol(argv[2 + taken], &end, 10);
    if (*argv[2 + taken] == '\0' || *end != '\0' || count < 1 ||
        count > 1024) {
      return -1;
    }
    *workers = static_cast<int>(count);
    taken += 2;
  }
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
  ignoreVanishedReaders();
  WalkOptions options;
  // Every hardware thread works on a file, unless told otherwise.
  options.workers =
      std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const int taken = takeLeadingOptions(argc, argv, &options.workers);
  if (taken < 0 || argc - taken < 3) {
    print("\nUsage: sievedisc <iso file> <max. freq>");
    return -1;
  }
  argv += taken;
  installConsoleEventHandler(consoleEventHandler);
  std::string fullPath;
  if (!fullPathName(argv[1], &fullPath)) {
    print("\nBad file name");
    waitForKeyAndExit();
    return 0;
  }
  logOpen(fullPath + ".log");
  const int32_t maxFrequency = parseFrequency(argv[2]);
  keepFreedMemory();
  ReportingSink sink;
  scanImage(argv[1], maxFrequency, sink, options);
  waitForKeyAndExit();
  return 0;
}
