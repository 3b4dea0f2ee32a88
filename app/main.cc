// sievedisc <iso file> <max. freq>: thins out the compressed data files in
// the root directory of a disc image, in place.

#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  ignoreVanishedReaders();
  if (argc < 3) {
    print("\nUsage: sievedisc <iso file> <max. freq>");
    return -1;
  }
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
  scanImage(argv[1], maxFrequency, sink);
  waitForKeyAndExit();
  return 0;
}
