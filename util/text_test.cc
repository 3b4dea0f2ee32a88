/*
 * Checks case change, formatting and UTF-8 encoding at the edges of their input ranges.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UpperCaseAscii, ChangesOnlyLowerCaseLetters) {
  // Backquote, brace, at sign and bracket sit just outside the two letter ranges.
  char text[] = "data01.gz;1 \xe9\xff az{`@[AZ09";
  upperCaseAscii(text);
  EXPECT_STREQ(text, "DATA01.GZ;1 \xe9\xff AZ{`@[AZ09");
}

TEST(FormatMessage, FormatsWholeTextsOfAnyLength) {
  // Written as a difference because 2147483648 does not fit a 32-bit int.
  EXPECT_EQ(formatMessage("%s %d", "A.GZ;1", -2147483647 - 1),
            "A.GZ;1 -2147483648");
  EXPECT_EQ(formatMessage("%s", ""), "");
  // Past any fixed buffer a first guess might use.
  const std::string longName(5000, 'n');
  EXPECT_EQ(formatMessage("File %s uncompress error", longName.c_str()),
            "File " + longName + " uncompress error");
}

TEST(Text, Utf8OfEachWidth) {
  std::string text;
  // One value per encoded length, then the largest one allowed.
  for (uint32_t c : {0x41u, 0xe9u, 0x20acu, 0xffffu}) appendUtf8(c, &text);
  EXPECT_EQ(text, "A\xc3\xa9\xe2\x82\xac\xef\xbf\xbf");
}

}  // namespace
