#include <gtest/gtest.h>

#include <cstdint>

#include "app/console_events.h"
#include "app/frequency.h"
#include "tests/stdout_capture.h"

namespace {

TEST(ParseFrequency, ConvertsLikeTheCommandLineSays) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"20", 20},          {"abc", 0},        {"-20", -20},
      {"100Hz", 100},      {"12.9", 12},      {" \t\n\v\f\r+7", 7},
      {"", 0},             {"+", 0},          {"-", 0},
      {"--5", 0},          {"+-5", 0},        {" 0042", 42},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},              // wraps
      {"4294967296", 0},                      // wraps twice over
      {"-2147483648", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(parseFrequency(c.text), c.value) << c.text;
}

TEST(ConsoleEvents, PrintsTheNameAndClaimsEveryCode) {
  struct Case {
    uint32_t code;
    const char* text;
  };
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
