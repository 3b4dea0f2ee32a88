/*
 * Runs the command-line parser on tables of argument lists and checks the fields it fills, the
 * results it returns and the reasons it gives. A case passes through a small helper that puts a
 * program name in front, or builds its own argv where the reason text is wanted too. Other tests
 * read the memory-size parser directly, and feed names found in the help text back to the parser
 * so that the two cannot drift apart. The cases share no state: each parse starts from a fresh
 * CommandLine, so a default seen in a result is the struct's own or the one the parser sets.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 0 can play this part because no accepted worker count equals it: the parser refuses counts below
// 1.
constexpr int kDefault = 0;  // Stands for defaultJobs() in the table.

// The return value beside the fields as the parser left them. After a refusal the fields are
// whatever was applied before the problem was met, so tests compare them only when `result` is 0.
struct Parsed {
  int result;
  CommandLine line;
};

// The parser starts at argv[1], so a word must stand in argv[0] or the first real argument would
// be skipped. No `why` is passed, which also exercises the null default. The returned line keeps
// pointers to the characters, not to this vector, so they outlive the call as long as the caller's
// strings do.
Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "sievedisc");
  Parsed parsed{0, CommandLine()};
  parsed.result = parseCommandLine(static_cast<int>(args.size()), args.data(),
                                   &parsed.line);
  return parsed;
}

// Options are applied as they are met, from left to right, and the remaining words are gathered in
// order: with "--jobs=2" and then "-j 5" the count goes 2, then 5, and 5 stays. In "-.5 20" the
// first word is no option, so it becomes the image.
TEST(CommandLine, TakesTheOptionsAnywhereUpToTheirEnd) {
  struct Case {
    std::vector<const char*> args;
    int jobs;
    const char* image;
    double frequency;
  };
  const Case cases[] = {
      {{"disc.iso", "20"}, kDefault, "disc.iso", 20},
      // A minus sign and a digit make an argument, wherever they stand;
      // so do a minus sign, a point and a digit.
      {{"disc.iso", "-20"}, kDefault, "disc.iso", -20},
      {{"disc.iso", "-.5"}, kDefault, "disc.iso", -0.5},
      {{"-.5", "20"}, kDefault, "-.5", 20},
      {{"-j", "2", "disc.iso", "-5"}, 2, "disc.iso", -5},
      {{"disc.iso", "-5", "-j", "3"}, 3, "disc.iso", -5},
      // Options between and after the arguments.
      {{"disc.iso", "-j", "3", "20"}, 3, "disc.iso", 20},
      {{"disc.iso", "20", "-j4"}, 4, "disc.iso", 20},
      {{"disc.iso", "20", "--jobs=2", "-j", "5"}, 5, "disc.iso", 20},
      {{"disc.iso", "--", "-20"}, kDefault, "disc.iso", -20},
      {{"disc.iso", "100Hz"}, kDefault, "disc.iso", 100},
      {{"-j", "1", "disc.iso", "20"}, 1, "disc.iso", 20},
      {{"-j4", "disc.iso", "20"}, 4, "disc.iso", 20},
      {{"--jobs", "3", "disc.iso", "20"}, 3, "disc.iso", 20},
      {{"--jobs=2", "disc.iso", "20"}, 2, "disc.iso", 20},
      {{"-j", "1024", "disc.iso", "20"}, 1024, "disc.iso", 20},
      {{"-j", "007", "disc.iso", "20"}, 7, "disc.iso", 20},
      {{"-j", "2", "--jobs", "5", "disc.iso", "20"}, 5, "disc.iso", 20},
      {{"--", "-disc.iso", "20"}, kDefault, "-disc.iso", 20},
      {{"--", "-", "-5"}, kDefault, "-", -5},
      {{"-j", "2", "--", "--help", "20"}, 2, "--help", 20},
      {{"--", "--", "20"}, kDefault, "--", 20},
      // A value is taken as it stands, even one that looks like an option.
      {{"--jobs", "2", "--", "disc.iso", "20"}, 2, "disc.iso", 20},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.args);
    const std::string shown = ::testing::PrintToString(c.args);
    // A fatal check: after a refusal the image and the frequency may never have been set, and
    // comparing them would only add noise.
    ASSERT_EQ(parsed.result, 0) << shown;
    // The default is asked for at run time because it depends on the CPUs of the machine the test
    // runs on.
    EXPECT_EQ(parsed.line.jobs, c.jobs == kDefault ? defaultJobs() : c.jobs)
        << shown;
    EXPECT_STREQ(parsed.line.imagePath, c.image) << shown;
    EXPECT_EQ(parsed.line.maxFrequency, c.frequency) << shown;
    EXPECT_FALSE(parsed.line.help || parsed.line.version) << shown;
  }
}

// Several cases turn on how words are split. "-20" in front counts as an argument, so "-20
// disc.iso 20" has three. "--memory disc.iso 20" takes "disc.iso" as the size and fails there.
// "-hv" is "-h" with "v" attached as a value, not two flags. "--job" fails because a long name
// must match in full. The twenty-digit worker count cannot overflow, as reading stops once the
// value passes 1024.
TEST(CommandLine, RefusesWhatItCannotUse) {
  const std::vector<const char*> cases[] = {
      {},
      {"disc.iso"},
      {"--", "disc.iso"},
      {"-j", "2", "disc.iso"},
      // A third argument: a second image named by mistake, say.
      {"a.iso", "20", "b.iso"},
      {"a.iso", "20", "-j", "2", "b.iso"},
      {"a.iso", "20", "--", "b.iso"},
      {"--", "a.iso", "20", "-n"},
      {"a.iso", "20", "-5"},
      // The frequency.
      {"disc.iso", "abc"},
      {"disc.iso", ""},
      {"disc.iso", "2147483648"},
      // Unknown options, and names that need "--" before them.
      {"--bogus", "disc.iso", "20"},
      {"-x", "disc.iso", "20"},
      {"disc.iso", "20", "--bogus"},
      {"disc.iso", "-x", "20"},
      {"--job", "2", "disc.iso", "20"},
      {"---jobs", "2", "disc.iso", "20"},
      {"-", "disc.iso", "20"},
      {"-disc.iso", "20"},
      {"-20", "disc.iso", "20"},
      {"--help=yes"},
      {"-hv"},
      {"--version", "--bogus"},
      {"--bogus", "--help"},
      // The worker count: missing or unusable.
      {"-j"},
      {"-j", "disc.iso", "20"},
      {"--jobs"},
      {"--jobs=", "disc.iso", "20"},
      {"-j", "", "disc.iso", "20"},
      {"-j", "0", "disc.iso", "20"},
      {"-j", "1025", "disc.iso", "20"},
      {"-j", "99999999999999999999", "disc.iso", "20"},
      {"-j", "-2", "disc.iso", "20"},
      {"-j", "+2", "disc.iso", "20"},
      {"-j", " 2", "disc.iso", "20"},
      {"-j", "2x", "disc.iso", "20"},
      {"-j", "abc", "disc.iso", "20"},
      // The memory size and the report's file.
      {"--memory", "disc.iso", "20"},
      {"--memory", "0", "disc.iso", "20"},
      {"--memory", "12X", "disc.iso", "20"},
      {"--report", "", "disc.iso", "20"},
      {"--report=", "disc.iso", "20"},
  };
  for (const std::vector<const char*>& args : cases) {
    // Only the refusal is checked here; the wording of the reasons is compared in the next test.
    EXPECT_EQ(parse(args).result, -1) << ::testing::PrintToString(args);
  }
}

// What is wrong, told for the user: the first problem met.
TEST(CommandLine, SaysWhatIsWrong) {
  // The order of the checks decides which reason appears: first the words from left to right, then
  // the number of arguments, then the frequency. " -Hz" gets as far as the frequency because it
  // starts with a blank, not with a minus sign.
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{}, "the image and the maximum frequency are missing"},
      {{"disc.iso"}, "the maximum frequency is missing"},
      {{"a.iso", "20", "b.iso"}, "a third argument, 'b.iso': one image at a time"},
      {{"--bogus", "disc.iso", "20"}, "unknown option '--bogus'"},
      {{"disc.iso", "20", "-x"}, "unknown option '-x'"},
      {{"-j"}, "option --jobs needs a value"},
      {{"--dry-run=yes", "disc.iso", "20"}, "option --dry-run takes no value"},
      {{"-j", "0", "disc.iso", "20"},
       "'0' is not a value for --jobs: it takes a whole number from 1 to 1024"},
      {{"--jobs=x", "disc.iso", "20"},
       "'x' is not a value for --jobs: it takes a whole number from 1 to 1024"},
      {{"disc.iso", "abc"},
       "'abc' is not a maximum frequency: a number in Hz, like 20, 0.5 or "
       "100Hz"},
      {{"disc.iso", "20k"},
       "'20k' is not a maximum frequency: a number in Hz, like 20, 0.5 or "
       "100Hz"},
      {{"disc.iso", " -Hz"},
       "' -Hz' is not a maximum frequency: a number in Hz, like 20, 0.5 or "
       "100Hz"},
      {{"disc.iso", "2147483648"},
       "'2147483648' is not a maximum frequency: out of range"},
      // Blanks as the frequency skips them; a control character shows as
      // "?", so that the reason stays one line.
      {{"disc.iso", "\n\v99999999999"},
       "'??99999999999' is not a maximum frequency: out of range"},
  };
  for (const auto& [args, expected] : cases) {
    // The table is const, so the program name goes into a copy. The helper above is not used
    // because it drops the reason.
    std::vector<const char*> argv = args;
    argv.insert(argv.begin(), "sievedisc");
    CommandLine line;
    std::string why;
    EXPECT_EQ(parseCommandLine(static_cast<int>(argv.size()), argv.data(),
                               &line, &why),
              -1);
    EXPECT_EQ(why, expected) << ::testing::PrintToString(args);
  }
}

// Once the words are read, help or version ends the parse with 0 before the arguments are counted
// or the frequency is read. That is why "abc" as a frequency and a third argument pass here, while
// an unknown option beside --version is still refused.
TEST(CommandLine, HelpAndVersionNeedNoArguments) {
  struct Case {
    std::vector<const char*> args;
    bool help;
    bool version;
  };
  const Case cases[] = {
      {{"--help"}, true, false},
      {{"-h"}, true, false},
      {{"-h", "disc.iso", "abc"}, true, false},
      {{"-j", "2", "--help"}, true, false},
      {{"disc.iso", "--help"}, true, false},
      {{"a.iso", "20", "b.iso", "-h"}, true, false},
      {{"--version"}, false, true},
      {{"--version", "disc.iso"}, false, true},
      {{"--help", "--version"}, true, true},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.args);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.result, 0) << shown;
    EXPECT_EQ(parsed.line.help, c.help) << shown;
    EXPECT_EQ(parsed.line.version, c.version) << shown;
  }
}

// The flag may stand anywhere before "--". In "-nx" the "x" counts as an attached value, which
// this option does not take; in "-- -n 20" the image is named "-n".
TEST(CommandLine, DryRunIsAnOptionLikeTheOthers) {
  struct Case {
    std::vector<const char*> args;
    int result;
    bool dryRun;
  };
  const Case cases[] = {
      {{"disc.iso", "20"}, 0, false},
      {{"-n", "disc.iso", "20"}, 0, true},
      {{"--dry-run", "disc.iso", "20"}, 0, true},
      {{"-j", "2", "-n", "disc.iso", "20"}, 0, true},
      {{"-n", "--", "-disc.iso", "20"}, 0, true},
      // After or between the arguments it is still the preview asked for.
      {{"disc.iso", "20", "-n"}, 0, true},
      {{"disc.iso", "--dry-run", "20"}, 0, true},
      // After "--" it is a word like any other.
      {{"--", "-n", "20"}, 0, false},
      {{"--chunked", "disc.iso", "20"}, 0, false},
      // It takes no value, and still needs both arguments.
      {{"--dry-run=yes", "disc.iso", "20"}, -1, false},
      {{"-nx", "disc.iso", "20"}, -1, false},
      {{"-n", "disc.iso"}, -1, false},
      {{"-n", "disc.iso", "abc"}, -1, false},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.args);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.result, c.result) << shown;
    // A refused line may already have the flag set: "-n disc.iso" sets it before the missing
    // frequency is noticed. The `false` in those rows is only a filler.
    if (c.result == 0) {
      EXPECT_EQ(parsed.line.dryRun, c.dryRun) << shown;
    }
  }
}

// Both options write the same field, so no conflict is reported and the later one overwrites the
// earlier: "--no-progress disc.iso --progress 20" goes from kNever to kAlways.
TEST(CommandLine, TheLastProgressOptionHolds) {
  struct Case {
    std::vector<const char*> args;
    int result;
    ProgressChoice progress;
  };
  const Case cases[] = {
      {{"disc.iso", "20"}, 0, ProgressChoice::kAuto},
      {{"--progress", "disc.iso", "20"}, 0, ProgressChoice::kAlways},
      {{"disc.iso", "20", "--no-progress"}, 0, ProgressChoice::kNever},
      {{"--no-progress", "disc.iso", "--progress", "20"}, 0,
       ProgressChoice::kAlways},
      {{"--progress", "-n", "disc.iso", "20", "--no-progress"}, 0,
       ProgressChoice::kNever},
      {{"--progress=yes", "disc.iso", "20"}, -1, ProgressChoice::kAuto},
      {{"--", "--progress", "20"}, 0, ProgressChoice::kAuto},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.args);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.result, c.result) << shown;
    if (c.result == 0) {
      EXPECT_EQ(parsed.line.progress, c.progress) << shown;
    }
  }
}

// `jobsGiven` is what tells a requested count from the default, since the two numbers can be
// equal.
TEST(CommandLine, DefaultsToEveryCpuTheProcessMayUse) {
  EXPECT_GE(defaultJobs(), 1);
  EXPECT_LE(defaultJobs(), kMaxJobs);
  const Parsed plain = parse({"disc.iso", "20"});
  EXPECT_EQ(plain.line.jobs, defaultJobs());
  EXPECT_FALSE(plain.line.jobsGiven);
  const Parsed given = parse({"-j", "3", "disc.iso", "20"});
  EXPECT_EQ(given.line.jobs, 3);
  EXPECT_TRUE(given.line.jobsGiven);
}

TEST(CommandLine, TakesAMemorySizeAndAReportFile) {
  const Parsed parsed =
      parse({"--memory", "150M", "--report=r.json", "disc.iso", "20"});
  ASSERT_EQ(parsed.result, 0);
  // 150M is 150 times 2^20, or 157286400 bytes.
  EXPECT_EQ(parsed.line.memory, uint64_t{150} << 20);
  EXPECT_STREQ(parsed.line.reportPath, "r.json");
  EXPECT_EQ(parse({"disc.iso", "20"}).line.reportPath, nullptr);
}

// Overflow is caught in two places. While digits are read, 18446744073709551616 fails at its last
// digit: 1844674407370955161 is more than (UINT64_MAX - 6) / 10, which ends in 160. With a unit,
// the value is held against UINT64_MAX shifted right: for G that limit is 17179869183, so
// 17179869184G is one too many.
TEST(MemorySize, ReadsBytesWithAnOptionalUnit) {
  const struct {
    const char* text;
    int result;
    uint64_t bytes;
  } cases[] = {
      {"1", 0, 1},
      {"1073741824", 0, uint64_t{1} << 30},
      {"64K", 0, 64 << 10},
      {"512M", 0, uint64_t{512} << 20},
      {"2G", 0, uint64_t{2} << 30},
      {"18446744073709551615", 0, UINT64_MAX},
      {"16777215G", 0, uint64_t{16777215} << 30},
      {"18446744073709551616", -1, 0},  // past 2^64
      {"17179869184G", -1, 0},          // 2^64 bytes
      {"0", -1, 0},
      {"0M", -1, 0},
      {"", -1, 0},
      {"M", -1, 0},
      {"12k", -1, 0},  // only the units --help names
      {"12MB", -1, 0},
      {"12T", -1, 0},
      {"-1", -1, 0},
      {"+1", -1, 0},
      {" 1", -1, 0},
      {"1 ", -1, 0},
      {"1.5G", -1, 0},
  };
  for (const auto& c : cases) {
    // 7 is a marker: a refused text must leave the caller's value untouched.
    uint64_t bytes = 7;
    EXPECT_EQ(parseMemorySize(c.text, &bytes), c.result) << c.text;
    EXPECT_EQ(bytes, c.result == 0 ? c.bytes : 7) << c.text;
  }
}

// Every option the help names is one the parser takes, and the text
// fits a terminal.
TEST(CommandLine, HelpListsWhatTheParserTakes) {
  // Without a budget the help leaves out its closing part about this machine, so the text checked
  // does not vary with CPUs or memory limits.
  const std::string help = helpText();
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(
      help.rfind("Usage: sievedisc [options] <iso file> <max. freq>\n", 0), 0u);
  std::istringstream lines(help);
  std::string text;
  std::set<std::string> named;
  // The groups are the short letter, the long name and the value. A row starting "  -j, --jobs N"
  // gives "j", "jobs" and " N"; a row without a short letter has four blanks in its place and
  // leaves group 1 unmatched.
  const std::regex optionLine(R"(^  (?:-(\w), |    )--([a-z-]+)( N)?  .*)");
  while (std::getline(lines, text)) {
    // Checked before rows are filtered, so headings and continuation lines must fit as well.
    EXPECT_LE(text.size(), 79u) << text;
    std::smatch m;
    if (!std::regex_match(text, m, optionLine)) continue;
    const std::string longName = "--" + m[2].str();
    named.insert(longName);
    const std::string shortName = m[1].matched ? "-" + m[1].str() : "";
    // 3 is within the range of both a worker count and a compression level, so one value serves
    // either.
    const char* value = m[3].matched ? "3" : nullptr;
    for (const std::string& name : {longName, shortName}) {
      if (name.empty()) continue;
      std::vector<const char*> args = {name.c_str()};
      if (value) args.push_back(value);
      args.insert(args.end(), {"disc.iso", "20"});
      EXPECT_EQ(parse(args).result, 0) << text;
    }
  }
  // Guards the loop above: if the layout changed so that the pattern matched nothing, no option
  // would be tried and the loop would still pass.
  for (const char* name : {"--jobs", "--dry-run", "--progress",
                           "--no-progress", "--help", "--version"}) {
    EXPECT_EQ(named.count(name), 1u) << name << " missing from\n" << help;
  }
  for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  255  "}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
  EXPECT_NE(help.find("in place, with no undo: keep a copy"),
            std::string::npos);
}

// The program's version needs three numbers; the library's may have two or three.
TEST(CommandLine, VersionComesFromTheBuild) {
  EXPECT_TRUE(std::regex_match(
      versionText(),
      std::regex("sievedisc \\d+\\.\\d+\\.\\d+\n"
                 "libdeflate \\d+\\.\\d+(\\.\\d+)? \\(--level, --fast, --best\\)\n")))
      << versionText();
}

// The last of --level, --fast and --best holds; a level outside 1 to 12,
// or one beside --chunked, is refused with its reason.
TEST(CommandLine, TheLastLevelHolds) {
  struct Case {
    std::vector<const char*> args;
    int level;  // -1: refused
    const char* why;
  };
  const Case cases[] = {
      {{"disc.iso", "20"}, 0, ""},
      {{"--level", "1", "disc.iso", "20"}, 1, ""},
      {{"disc.iso", "20", "--level=12"}, 12, ""},
      {{"--fast", "disc.iso", "20"}, 6, ""},
      {{"--best", "disc.iso", "20"}, 12, ""},
      {{"--fast", "--best", "disc.iso", "20"}, 12, ""},
      {{"--best", "disc.iso", "20", "--fast"}, 6, ""},
      {{"--fast", "--level", "3", "disc.iso", "20"}, 3, ""},
      {{"--level", "9", "--best", "disc.iso", "20"}, 12, ""},
      {{"--chunked", "disc.iso", "20"}, 0, ""},
      {{"--level", "0", "disc.iso", "20"}, -1,
       "'0' is not a value for --level: it takes a whole number from 1 to 12"},
      {{"--level", "13", "disc.iso", "20"}, -1,
       "'13' is not a value for --level: it takes a whole number from 1 to 12"},
      {{"--level=x", "disc.iso", "20"}, -1,
       "'x' is not a value for --level: it takes a whole number from 1 to 12"},
      {{"--level", "-1", "disc.iso", "20"}, -1,
       "'-1' is not a value for --level: it takes a whole number from 1 to 12"},
      {{"disc.iso", "20", "--level"}, -1, "option --level needs a value"},
      {{"--fast=1", "disc.iso", "20"}, -1, "option --fast takes no value"},
      {{"--chunked", "--fast", "disc.iso", "20"}, -1,
       "--chunked cannot be combined with --level, --fast or --best: its "
       "chunks need zlib"},
      {{"--best", "disc.iso", "20", "--chunked"}, -1,
       "--chunked cannot be combined with --level, --fast or --best: its "
       "chunks need zlib"},
      {{"--level", "4", "--chunked", "disc.iso", "20"}, -1,
       "--chunked cannot be combined with --level, --fast or --best: its "
       "chunks need zlib"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = c.args;
    argv.insert(argv.begin(), "sievedisc");
    CommandLine line;
    std::string why;
    const int result = parseCommandLine(static_cast<int>(argv.size()),
                                        argv.data(), &line, &why);
    const std::string shown = ::testing::PrintToString(c.args);
    if (c.level < 0) {
      EXPECT_EQ(result, -1) << shown;
      EXPECT_EQ(why, c.why) << shown;
    } else {
      // The reason is printed too, so an unexpected refusal explains itself.
      EXPECT_EQ(result, 0) << shown << ": " << why;
      EXPECT_EQ(line.level, c.level) << shown;
    }
  }
}

}  // namespace
