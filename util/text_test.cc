/*
 * Checks that upper-casing touches ASCII letters only and that formatting returns texts whole.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UpperCaseAscii, ChangesOnlyLowerCaseLetters) {
  // Includes the neighbours of both letter ranges and bytes above 127.
  char text[] = "data01.gz;1 \xe9\xff az{`@[AZ09";
  upperCaseAscii(text);
  EXPECT_STREQ(text, "DATA01.GZ;1 \xe9\xff AZ{`@[AZ09");
}

TEST(FormatMessage, FormatsWholeTextsOfAnyLength) {
  // Written as a subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(formatMessage("%s %d", "A.GZ;1", -2147483647 - 1),
            "A.GZ;1 -2147483648");
  EXPECT_EQ(formatMessage("%s", ""), "");
  // Past any fixed buffer a first guess might use.
  const std::string longName(5000, 'n');
  EXPECT_EQ(formatMessage("File %s uncompress error", longName.c_str()),
            "File " + longName + " uncompress error");
}

}  // namespace
