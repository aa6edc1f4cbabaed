/*
 * Checks the Base64 encoder's fixed outputs for each kind and round trips through the decoder,
 * then checks that strict decoding rejects malformed text. It also tests hex round trips and their
 * failure cases.
 */
#include "base/encoding.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Base64, EncodingsOfEveryKind) {
  std::string bytes("\xfb\xff\x01", 3);
  EXPECT_EQ(Base64Encode(bytes), "+/8B");
  EXPECT_EQ(Base64Encode(bytes, Base64::URL), "-_8B");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("ab", Base64::RawStd), "YWI");
  EXPECT_EQ(Base64Encode("a", Base64::RawURL), "YQ");
  // Lengths 0 to 39 cover every remainder modulo 3 for every kind. The bytes i*37 wrap past 0x7f,
  // so high bytes are tested too.
  for (int n = 0; n < 40; ++n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 37));
    for (Base64 k : {Base64::Std, Base64::RawStd, Base64::URL, Base64::RawURL}) {
      EXPECT_EQ(*Base64Decode(Base64Encode(s, k), k), s);
    }
  }
}

TEST(Base64, StrictDecoding) {
  for (const char* bad : {"YWI", "YW=I", "Y===", "YWJ=", "YW!=", " YWI="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64Decode(bad));
  }
  EXPECT_FALSE(Base64Decode("-_8B"));                  // URL alphabet in standard text
  EXPECT_FALSE(Base64Decode("YWI=", Base64::RawStd));  // padding where none belongs
}

TEST(Hex, RoundTripAndErrors) {
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(*HexDecode("00FF10"), std::string("\x00\xff\x10", 3));
  EXPECT_FALSE(HexDecode("abc"));
  EXPECT_FALSE(HexDecode("zz"));
}

}  // namespace
}  // namespace tw
