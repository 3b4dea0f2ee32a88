#include "image/checksums/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The test suite of RFC 1321, appendix A.5.
struct KnownAnswer {
  const char* message;
  const char* digest;
};

const KnownAnswer kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890"
     "1234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, KnownAnswersOfRfc1321) {
  for (const KnownAnswer& k : kRfc1321) {
    const std::string m = k.message;
    EXPECT_EQ(md5Hex(md5Of(m.data(), m.size())), k.digest) << '"' << m << '"';
  }
}

// Pieces of every size from 1 to 130 bytes, so that pieces end inside,
// at and across the 64-byte blocks and at the padding's 56-byte mark.
TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>('!' + i * 7 % 90);
  const Md5Digest whole = md5Of(text.data(), text.size());
  for (size_t piece = 1; piece <= 130; ++piece) {
    Md5 md5;
    for (size_t at = 0; at < text.size(); at += piece) {
      md5.update(text.data() + at, std::min(piece, text.size() - at));
    }
    EXPECT_EQ(md5.final(), whole) << "pieces of " << piece;
  }
}

// Lengths around the padding's edges: 55 bytes still take the length in
// the same block, 56 need another.
TEST(Md5, LengthsAroundThePaddingEdge) {
  const struct {
    size_t length;
    const char* digest;  // md5sum of that many 'a' bytes
  } kCases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},
  };
  for (const auto& c : kCases) {
    const std::string a(c.length, 'a');
    EXPECT_EQ(md5Hex(md5Of(a.data(), a.size())), c.digest) << c.length;
  }
}

TEST(Md5, CopyTakesThePrefixDigestAndTheWholeGoesOn) {
  Md5 md5;
  md5.update("message ", 8);
  Md5 prefix = md5;
  md5.update("digest", 6);
  EXPECT_EQ(md5Hex(md5.final()), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(prefix.final(), md5Of("message ", 8));
}

TEST(Md5, HexRoundTripAndRejection) {
  Md5Digest d;
  ASSERT_TRUE(parseMd5Hex("900150983CD24FB0D6963F7D28E17F72", &d));
  EXPECT_EQ(md5Hex(d), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(parseMd5Hex("900150983cd24fb0d6963f7d28e17f7g", &d));
  EXPECT_FALSE(parseMd5Hex("90015098", &d));  // ends early
}

}  // namespace
