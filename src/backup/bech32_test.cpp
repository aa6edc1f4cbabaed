#include "backup/bech32.hpp"

#include <gtest/gtest.h>

namespace tw::backup {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The test vectors of BIP 173.
TEST(Bech32, DecodesAndReencodesValidTexts) {
  for (const char* text : {
           "A12UEL5L",
           "a12uel5l",
           "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
           "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
           "11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j",
           "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
           "?1ezyfcl",
           // Over BIP 173's 90 characters, which age does not limit.
           "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
       }) {
    SCOPED_TRACE(text);
    auto got = Bech32Decode(text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(Bech32Encode(got->hrp, got->data), text);
    EXPECT_EQ(Bech32Encode(lower(got->hrp), got->data), lower(text));
  }
}

TEST(Bech32, RefusesInvalidTexts) {
  for (const std::string& text : std::vector<std::string>{
           std::string("\x20") + "1nwldj5",  // character out of range
           std::string("\x7f") + "1axkwrx", std::string("\x80") + "1eym55h",
           std::string("pzry9x0s0muk"),   // no separator
           std::string("1pzry9x0s0muk"),  // empty prefix
           std::string("10a06t8"),
           std::string("x1b4n0q5v"),  // "b" is not in the alphabet
           std::string("li1dgmt3"),   // checksum too short
           std::string("de1lg7wt\xff"),
           std::string("A1G7SGD8"),  // checksum over the upper case prefix
           std::string("a12uEl5l"),  // mixed case
       }) {
    SCOPED_TRACE(text);
    auto got = Bech32Decode(text);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrBech32));
  }
}

}  // namespace
}  // namespace tw::backup
