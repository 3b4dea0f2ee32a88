#include <gtest/gtest.h>

#include <cstdint>

#include "app/console_events.h"
#include "app/frequency.h"
#include "tests/stdout_capture.h"

namespace {

// The frequency as written, and nothing a slip of the hand makes of it:
// each refusal would have dropped records the user meant to keep.
TEST(ParseFrequency, TakesTheNumberAsWrittenAndRefusesTheRest) {
  constexpr int kMalformed = -1;
  constexpr int kOutOfRange = 1;
  struct Case {
    const char* text;
    int result;
    double value;
  };
  const Case cases[] = {
      {"20", 0, 20},
      {"-20", 0, -20},
      {"+7", 0, 7},
      {" \t\n\v\f\r+7", 0, 7},
      {" 0042", 0, 42},
      {"-0", 0, 0},
      {"100Hz", 0, 100},
      {"100 hz", 0, 100},
      {"100\tHZ", 0, 100},
      {"12.9", 0, 12.9},
      {"0.5", 0, 0.5},
      {".5", 0, 0.5},
      {"-.5", 0, -0.5},
      {"5.", 0, 5},
      {"0.10", 0, 0.1},
      {"000000000000000000002147483647", 0, 2147483647.0},
      {"2147483647", 0, 2147483647.0},
      {"-2147483648", 0, -2147483648.0},
      {"2147483647.5", kOutOfRange, 0},
      {"2147483648", kOutOfRange, 0},
      {"-2147483649", kOutOfRange, 0},
      {"4294967296", kOutOfRange, 0},
      {"99999999999999999999999Hz", kOutOfRange, 0},
      {"20k", kMalformed, 0},
      {"1e3", kMalformed, 0},
      {"0x14", kMalformed, 0},
      {"20 30", kMalformed, 0},
      {"20Hz ", kMalformed, 0},
      {"20Hzz", kMalformed, 0},
      {"20,5", kMalformed, 0},
      {"Hz", kMalformed, 0},
      {".", kMalformed, 0},
      {"-.", kMalformed, 0},
      {"1.2.3", kMalformed, 0},
      {"inf", kMalformed, 0},
      {"nan", kMalformed, 0},
      {"abc", kMalformed, 0},
      {"", kMalformed, 0},
      {" ", kMalformed, 0},
      {"+", kMalformed, 0},
      {"-", kMalformed, 0},
      {"--5", kMalformed, 0},
      {"+-5", kMalformed, 0},
      {"- 5", kMalformed, 0},
      {"Hz100", kMalformed, 0},
  };
  for (const Case& c : cases) {
    double value = 12345;
    EXPECT_EQ(parseFrequency(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.result == 0 ? c.value : 12345) << c.text;
  }
}

TEST(FrequencyText, ShowsTheNumberWithoutTrailingZeros) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{20, "20"},         {0.5, "0.5"},
               {0.1, "0.1"},       {12.9, "12.9"},
               {-300, "-300"},     {1e9, "1000000000"},
               {-2147483648.0, "-2147483648"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(frequencyText(c.value), c.text);
}

TEST(ConsoleEvents, PrintsTheNameAndClaimsEveryCode) {
  struct Case {
    uint32_t code;
    const char* text;
  };
  // Codes 3 and 4 lie in the gap between close (2) and logoff (5) and must get the fallback name.
  const Case cases[] = {
      {0, "CTRL_C_EVENT detected"},       {1, "CTRL_BREAK_EVENT detected"},
      {2, "CTRL_CLOSE_EVENT detected"},   {3, "unknown event detected"},
      {4, "unknown event detected"},      {5, "CTRL_LOGOFF_EVENT detected"},
      {6, "CTRL_SHUTDOWN_EVENT detected"}, {7, "unknown event detected"},
      {0xFFFFFFFF, "unknown event detected"},
  };
  for (const Case& c : cases) {
    testfix::StdoutCapture capture;
    EXPECT_EQ(consoleEventHandler(c.code), 1);
    EXPECT_EQ(capture.finish(), c.text);
  }
}

}  // namespace
