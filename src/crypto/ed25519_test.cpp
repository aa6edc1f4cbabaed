/*
 * Checks signing and verification against fixed vectors, and checks that altered messages,
 * signatures, public keys and seeds are refused.
 */
#include "crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include "base/encoding.hpp"

namespace tw::crypto {
namespace {

std::string unhex(std::string_view h) { return HexDecode(h).value(); }

// RFC 8032, section 7.1, test 1; the second message checked with Python's cryptography.
TEST(Ed25519, MatchesKnownVectors) {
  std::string seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  std::string pub = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(Ed25519PublicKey(seed).value_or(""), pub);
  struct Case {
    std::string message, signature;
  } cases[] = {
      {"",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
       "701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"hello",
       "511ca497c4d4270b098b1afd5ae4e3b951a5da2c9da6e9c0528f5761883676e7df6e4c0f0e1b5a0a"
       "4444f4298b1882dd822fb1133cbd49abfb996c87cd5b8506"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto sig = Ed25519Sign(seed, c.message);
    ASSERT_TRUE(sig);
    EXPECT_EQ(HexEncode(*sig), c.signature);
    EXPECT_TRUE(Ed25519Verify(pub, c.message, *sig));
    // Each of these checks changes one input: a byte appended to the message, one bit flipped in
    // the signature, or a public key one byte short, which fails the length check.
    EXPECT_FALSE(Ed25519Verify(pub, c.message + "!", *sig));
    std::string bent = *sig;
    bent[10] ^= 1;
    EXPECT_FALSE(Ed25519Verify(pub, c.message, bent));
    EXPECT_FALSE(Ed25519Verify(pub.substr(1), c.message, *sig));
  }
  // A 31-byte seed yields an error rather than a key.
  EXPECT_FALSE(Ed25519PublicKey(seed.substr(1)));
}

}  // namespace
}  // namespace tw::crypto
