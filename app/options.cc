#include "app/options.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/frequency.h"
#include "app/progress_display.h"
#include "gzcodec/libdeflate_member.h"
#include "platform/resources.h"
#include "util/text.h"

const char kUsageText[] = "\nUsage: sievedisc <iso file> <max. freq>";

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only: a sign, blanks or a unit after a worker count is a typo
// more likely than a request.
int parseJobs(const char* text, int* jobs) {
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!isDigit(*p)) return -1;
    value = value * 10 + (*p - '0');
    if (value > kMaxJobs) return -1;
  }
  if (value < 1) return -1;
  *jobs = value;
  return 0;
}

int parseLevel(const char* text, int* level) {
  int value = 0;
  if (parseJobs(text, &value) != 0 || value < kMinLibdeflateLevel ||
      value > kMaxLibdeflateLevel) {
    return -1;
  }
  *level = value;
  return 0;
}

struct Option {
  char shortName;         // '\0' when there is none.
  const char* longName;   // Without the leading "--".
  const char* valueName;  // nullptr for an option that takes no value.
  const char* valueRule;  // What a value must be, for a refusal's reason.
  const char* help;
  // An option with a value applies it (0, or -1 when it is unusable); one
  // without sets its flag, or, when it has none, applies a null value.
  int (*apply)(const char* value, CommandLine* line);
  bool CommandLine::*flag;
};

// One row per option; the parser and --help read nothing else.
const Option kOptions[] = {
    {'j', "jobs", "N", "a whole number from 1 to 1024",
     "files worked on at once (default: every CPU the process\n"
     "may use: its affinity, lowered to its cgroup's CPU quota)",
     [](const char* value, CommandLine* line) {
       if (parseJobs(value, &line->jobs) != 0) return -1;
       line->jobsGiven = true;
       return 0;
     },
     nullptr},
    {'\0', "memory", "SIZE", "bytes with an optional K, M or G, such as 512M",
     "the most memory the files worked on may hold at once\n"
     "(default: 1G, or less where the process's memory limit,\n"
     "its cgroup's or RLIMIT_AS/RLIMIT_DATA, leaves less); a\n"
     "file that needs more is left unchanged",
     [](const char* value, CommandLine* line) {
       return parseMemorySize(value, &line->memory);
     },
     nullptr},
    {'\0', "report", "FILE", "a file name",
     "write what the run does to FILE as JSON: \"running\" before\n"
     "the image is touched, replaced whole at the end",
     [](const char* value, CommandLine* line) {
       if (value[0] == '\0') return -1;
       line->reportPath = value;
       return 0;
     },
     nullptr},
    {'n', "dry-run", nullptr, nullptr,
     "show what a run would do; read the image, change nothing", nullptr,
     &CommandLine::dryRun},
    {'\0', "chunked", nullptr, nullptr,
     "compress in chunks the workers share: a large file uses\n"
     "every core (a few more bytes, other bytes, the same data)",
     nullptr, &CommandLine::chunked},
    {'\0', "level", "N", "a whole number from 1 to 12",
     "make each new member with libdeflate at level N, 1 to 12,\n"
     "in place of zlib's level 9: other bytes, the same records",
     [](const char* value, CommandLine* line) {
       return parseLevel(value, &line->level);
     },
     nullptr},
    {'\0', "fast", nullptr, nullptr,
     "--level 6: an eighth of the default's time on large files\n"
     "(a third on small ones), and 1 to 2% smaller",
     [](const char*, CommandLine* line) {
       line->level = 6;
       return 0;
     },
     nullptr},
    {'\0', "best", nullptr, nullptr,
     "--level 12: 9 to 13% smaller than the default; in 0.6 to\n"
     "0.7 of its time on large files, 1.4 times on small ones",
     [](const char*, CommandLine* line) {
       line->level = kMaxLibdeflateLevel;
       return 0;
     },
     nullptr},
    {'\0', "keep-damaged", nullptr, nullptr,
     "leave a file that does not uncompress as it is (status 1)\n"
     "rather than zero it and record it with length 0",
     nullptr, &CommandLine::keepDamaged},
    {'\0', "no-prompt", nullptr, nullptr,
     "end without \"Press any key to exit\" at a terminal\n"
     "(a preview never asks)",
     nullptr, &CommandLine::noPrompt},
    {'\0', "progress", nullptr, nullptr,
     "show how far the work has got on standard error, and a\n"
     "summary at the end (default: at a terminal only)",
     [](const char*, CommandLine* line) {
       line->progress = ProgressChoice::kAlways;
       return 0;
     },
     nullptr},
    {'\0', "no-progress", nullptr, nullptr,
     "never show how far the work has got",
     [](const char*, CommandLine* line) {
       line->progress = ProgressChoice::kNever;
       return 0;
     },
     nullptr},
    {'h', "help", nullptr, nullptr, "show this text and exit", nullptr,
     &CommandLine::help},
    {'\0', "version", nullptr, nullptr, "show the version and exit", nullptr,
     &CommandLine::version},
};

// `name` is what follows "--"; a value may be attached after "=".
const Option* findLong(const char* name, const char** attached) {
  const char* equals = std::strchr(name, '=');
  const size_t length = equals ? equals - name : std::strlen(name);
  for (const Option& option : kOptions) {
    if (std::strlen(option.longName) == length &&
        std::strncmp(option.longName, name, length) == 0) {
      *attached = equals ? equals + 1 : nullptr;
      return &option;
    }
  }
  return nullptr;
}

// `text` is what follows "-": the letter, then perhaps its value ("-j4").
const Option* findShort(const char* text, const char** attached) {
  if (text[0] == '\0') return nullptr;
  for (const Option& option : kOptions) {
    if (option.shortName == text[0]) {
      *attached = text[1] != '\0' ? text + 1 : nullptr;
      return &option;
    }
  }
  return nullptr;
}

int refuse(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
  return -1;
}

// A word as the reason shows it, on its one line: a control character
// (a line feed pasted into an argument) shows as "?".
std::string quoted(const char* text) {
  return "'" + oneLineText(text) + "'";
}

// Applies `option`'s `value`; -1, saying why, when it is unusable.
int applyValue(const Option& option, const char* value, CommandLine* line,
               std::string* why) {
  if (option.apply(value, line) == 0) return 0;
  return refuse(why, quoted(value) + " is not a value for --" +
                         option.longName + ": it takes " + option.valueRule);
}

// Applies the option `arg`, whose value may be `next` (nullptr when no
// argument follows).  Returns how many arguments after `arg` it used (0 or
// 1), or -1, saying why.
int applyOption(const char* arg, const char* next, CommandLine* line,
                std::string* why) {
  const char* attached = nullptr;
  const Option* option = arg[1] == '-' ? findLong(arg + 2, &attached)
                                       : findShort(arg + 1, &attached);
  if (option == nullptr) return refuse(why, "unknown option " + quoted(arg));
  const std::string name = std::string("--") + option->longName;
  if (option->valueName == nullptr) {
    if (attached != nullptr) {
      return refuse(why, "option " + name + " takes no value");
    }
    if (option->flag != nullptr) {
      line->*option->flag = true;
    } else {
      option->apply(nullptr, line);
    }
    return 0;
  }
  if (attached != nullptr) return applyValue(*option, attached, line, why);
  if (next == nullptr) return refuse(why, "option " + name + " needs a value");
  return applyValue(*option, next, line, why) == 0 ? 1 : -1;
}

// A word that starts with "-" is an option, but for a minus sign and a
// digit: a negative frequency is an argument, as it has always been.
bool isOptionWord(const char* arg) {
  if (arg[0] != '-') return false;
  const bool number = isDigit(arg[1]) || (arg[1] == '.' && isDigit(arg[2]));
  return !number;
}

// Applies the options wherever they stand, up to "--", and gathers the
// other words, in order, in `arguments`.  Returns 0 or -1.
int parseWords(int argc, const char* const* argv, CommandLine* line,
               std::vector<const char*>* arguments, std::string* why) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (optionsEnded || !isOptionWord(arg)) {
      arguments->push_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      optionsEnded = true;
    } else {
      const int used =
          applyOption(arg, i + 1 < argc ? argv[i + 1] : nullptr, line, why);
      if (used < 0) return -1;
      i += used;
    }
  }
  return 0;
}

std::string optionLabel(const Option& option) {
  std::string label = option.shortName
                          ? std::string("-") + option.shortName + ", "
                          : std::string("    ");
  label += std::string("--") + option.longName;
  if (option.valueName != nullptr) label += std::string(" ") + option.valueName;
  return label;
}

std::string optionLines() {
  size_t width = 0;
  for (const Option& option : kOptions) {
    width = std::max(width, optionLabel(option).size());
  }
  std::string lines;
  for (const Option& option : kOptions) {
    std::string label = optionLabel(option);
    label.resize(width + 2, ' ');
    // A help text of several lines continues under its first.
    std::string help = option.help;
    for (size_t at = help.find('\n'); at != std::string::npos;
         at = help.find('\n', at + 1)) {
      help.insert(at + 1, width + 4, ' ');
    }
    lines += "  " + label + help + "\n";
  }
  std::string endLabel = "--";
  endLabel.resize(width + 2, ' ');
  return lines + "  " + endLabel +
         "ends the options (an image after it may start with \"-\")\n";
}

}  // namespace

int defaultJobs() { return std::clamp(usableCpus(), 1, kMaxJobs); }

int parseMemorySize(const char* text, uint64_t* bytes) {
  uint64_t value = 0;
  const char* p = text;
  for (; isDigit(*p); ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (value > (UINT64_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  if (p == text) return -1;
  int shift = 0;
  if (*p != '\0') {
    const char* units = "KMG";
    const char* unit = std::strchr(units, *p);
    if (unit == nullptr || p[1] != '\0') return -1;
    shift = 10 * static_cast<int>(unit - units + 1);
  }
  if (value == 0 || value > (UINT64_MAX >> shift)) return -1;
  *bytes = value << shift;
  return 0;
}

// Why `text` is no frequency: not a number as written, or too large.
std::string notAFrequency(const char* text, int parsed) {
  return quoted(text) + " is not a maximum frequency: " +
         (parsed > 0 ? "out of range"
                     : "a number in Hz, like 20, 0.5 or 100Hz");
}

int parseCommandLine(int argc, const char* const* argv, CommandLine* line,
                     std::string* why) {
  line->jobs = defaultJobs();
  std::vector<const char*> arguments;
  if (parseWords(argc, argv, line, &arguments, why) != 0) return -1;
  if (line->help || line->version) return 0;
  if (arguments.empty()) {
    return refuse(why, "the image and the maximum frequency are missing");
  }
  if (arguments.size() == 1) {
    return refuse(why, "the maximum frequency is missing");
  }
  // A third argument is most likely a second image named by mistake, which
  // would be silently left as it is.
  if (arguments.size() > 2) {
    return refuse(why, "a third argument, " + quoted(arguments[2]) +
                           ": one image at a time");
  }
  // Each chunk is primed with the bytes before it and ends with a sync
  // flush, which libdeflate's one-call compression cannot do.
  if (line->chunked && line->level != 0) {
    return refuse(why,
                  "--chunked cannot be combined with --level, --fast or "
                  "--best: its chunks need zlib");
  }
  line->imagePath = arguments[0];
  const int parsed = parseFrequency(arguments[1], &line->maxFrequency);
  if (parsed != 0) {
    return refuse(why, notAFrequency(arguments[1], parsed));
  }
  return 0;
}

namespace {

std::string hereText(uint64_t budget, uint64_t limit) {
  if (budget == 0) return "";
  return "\nHere, by default:\n"
         "  " + std::to_string(defaultJobs()) +
         " workers (-j: the CPUs this process may use)\n"
         "  a memory budget of " + formatBytes(budget) +
         (limit == 0 ? " (no memory limit is set)"
                     : " (of a limit of " + formatBytes(limit) + ")") +
         "\n";
}

}  // namespace

std::string helpText(uint64_t budget, uint64_t limit) {
  return "Usage: sievedisc [options] <iso file> <max. freq>\n"
         "Drops the records above <max. freq> Hz from the .GZ files in the\n"
         "root directory of the ISO image.\n"
         "\n"
         "Options:\n" +
         optionLines() +
         "\n"
         "Exit status:\n"
         "  0    each .GZ file thinned, or left as it was if the result would "
         "not fit\n"
         "  1    some file was erased or left unthinned by an error\n"
         "  2    the image could not be opened, read or written\n"
         "  255  the command line could not be used\n"
         "A preview (-n) ends with the status the run would end with.\n"
         "\n"
         "The image is changed in place, with no undo: keep a copy.\n" +
         hereText(budget, limit);
}

std::string versionText() {
  return std::string("sievedisc " SIEVEDISC_VERSION "\n") + "libdeflate " +
         libdeflateVersion() + " (--level, --fast, --best)\n";
}
