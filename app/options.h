// The command line: "<iso file> <max. freq>" and options anywhere.
#ifndef SIEVEDISC_APP_OPTIONS_H_
#define SIEVEDISC_APP_OPTIONS_H_

#include <cstdint>
#include <string>

// The text for a command line that cannot be used, exactly as the
// two-argument form has always printed it.
extern const char kUsageText[];

// Jobs beyond this are refused as a typo rather than started.
constexpr int kMaxJobs = 1024;

// Whether a status line shows how far the work has got.
enum class ProgressChoice {
  kAuto,    // when standard error is a terminal the process is in front of
  kAlways,  // there too, and as lines anywhere else
  kNever,
};

struct CommandLine {
  int jobs = 1;  // Worker threads, 1 to kMaxJobs.
  bool jobsGiven = false;  // -j was given; else `jobs` is defaultJobs()
  // Bytes the run's files may hold at once, from --memory; 0: none given.
  uint64_t memory = 0;
  // Where --report puts the run's report; null: nowhere.  Points into argv.
  const char* reportPath = nullptr;
  bool dryRun = false;  // Only show what a run would do.
  bool chunked = false;  // Make each member in chunks the workers share.
  // 1 to 12: make each member with libdeflate at that level; 0: zlib's
  // level 9.  The last of --level, --fast and --best given holds.
  int level = 0;
  bool keepDamaged = false;  // Leave a file that does not expand as it is.
  bool noPrompt = false;  // End without the exit prompt.
  ProgressChoice progress = ProgressChoice::kAuto;  // The last one given.
  bool help = false;
  bool version = false;
  const char* imagePath = nullptr;  // Points into argv; as typed.
  double maxFrequency = 0;
};

// Reads argv into `*line`.  Options may stand before, between or after
// the two arguments, up to "--" (so that "-" or "-name" can be an image
// after it); a word of a minus sign and a digit is an argument, not an
// option, so that a frequency may be negative.  Returns 0, or -1 for an
// unknown option, an option value that is missing or unusable, a missing
// or a third argument or an unusable frequency.  With help or version
// asked for, the arguments are not needed and not checked.  On -1, `why`
// (when given) says what is wrong, for the user.
int parseCommandLine(int argc, const char* const* argv, CommandLine* line,
                     std::string* why = nullptr);

// The worker count when none is given: every CPU the process may use (its
// affinity mask, lowered to its control group's quota), at least 1.
int defaultJobs();

// "1073741824", "512M", "2G", "64K": bytes, with an optional K, M or G
// (powers of 1024).  0, or -1 for anything else (a blank, a sign, another
// unit, 0 bytes, more than 2^64).
int parseMemorySize(const char* text, uint64_t* bytes);

// What --help and --version print.  With `budget` (not 0), the help ends
// with what a run gets here: the workers by default and that memory budget,
// and the memory limit the process has (0: none is set).
std::string helpText(uint64_t budget = 0, uint64_t limit = 0);
std::string versionText();

#endif  // SIEVEDISC_APP_OPTIONS_H_
