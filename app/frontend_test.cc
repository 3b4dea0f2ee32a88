/*
 * Checks parseFrequency and consoleEventHandler against tables of inputs and literal results. Both
 * are called directly in the test's own process, so no signal or terminal is involved. The
 * handler's text is read back by capturing standard output.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "app/console_events.h"
#include "app/frequency.h"
#include "tests/stdout_capture.h"

namespace {

TEST(ParseFrequency, TakesLeadingDigitsAndRefusesWhatWouldEraseByTypo) {
  constexpr int kRefused = -1;
  struct Case {
    const char* text;
    int result;
    int32_t value;
  };
  // The accepted range is lopsided: -2147483648 passes while 2147483648 is refused. The
  // zero-padded entry shows that the value counts, not the number of digits.
  const Case cases[] = {
      {"20", 0, 20},
      {"-20", 0, -20},
      {"100Hz", 0, 100},
      {"12.9", 0, 12},
      {" \t\n\v\f\r+7", 0, 7},
      {" 0042", 0, 42},
      {"-0", 0, 0},
      {"000000000000000000002147483647", 0, INT32_MAX},
      {"2147483647", 0, INT32_MAX},
      {"-2147483648", 0, INT32_MIN},
      {"2147483648", kRefused, 0},
      {"-2147483649", kRefused, 0},
      {"4294967296", kRefused, 0},  // would have wrapped to 0
      {"99999999999999999999999Hz", kRefused, 0},
      {"abc", kRefused, 0},
      {"", kRefused, 0},
      {" ", kRefused, 0},
      {"+", kRefused, 0},
      {"-", kRefused, 0},
      {"--5", kRefused, 0},
      {"+-5", kRefused, 0},
      {"- 5", kRefused, 0},
      {"Hz100", kRefused, 0},
      {".5", kRefused, 0},
  };
  for (const Case& c : cases) {
    // No row expects 12345, so finding it afterwards proves that a refused text stored nothing,
    // not even 0.
    int32_t value = 12345;
    EXPECT_EQ(parseFrequency(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.result == 0 ? c.value : 12345) << c.text;
  }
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
