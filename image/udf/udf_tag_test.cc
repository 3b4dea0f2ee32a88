/*
 * Pins crcItuT to fixed results for a nine-digit string, two 0xFF bytes and empty input, and
 * checks that referenceCrc agrees with it on the non-empty ones.
 */
#include "image/udf/udf_tag.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/udf_builder.h"

namespace {

using namespace testfix;

TEST(UdfTag, CrcKnownAnswers) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
  EXPECT_EQ(crcItuT(bytes, check.size()), 0x31C3);
  EXPECT_EQ(referenceCrc(bytes, check.size()), 0x31C3);
  EXPECT_EQ(crcItuT(bytes, 0), 0);
  const uint8_t ones[2] = {0xFF, 0xFF};
  EXPECT_EQ(crcItuT(ones, 2), referenceCrc(ones, 2));
  EXPECT_EQ(crcItuT(ones, 2), 0x1D0F);
}

}  // namespace
