/*
 * Exercises the Encryptor: round trips with fresh nonces, a value sealed by another
 * implementation, key rotation and retired keys, refused key sizes, the exact error for each kind
 * of bad input, and sealing while keys rotate on another thread. It also checks SHA-256 against a
 * known digest.
 */
#include "crypto/encryptor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/encoding.hpp"
#include "crypto/hash.hpp"

namespace tw::crypto {
namespace {

std::string keyOf(char fill) { return std::string(kKeySize, fill); }

// Returns null when New fails, after recording the failure.
std::shared_ptr<Encryptor> mustNew(const std::string& key) {
  auto enc = Encryptor::New(key);
  EXPECT_TRUE(enc) << enc.error().message();
  return enc ? *enc : nullptr;
}

TEST(Encryptor, RoundTripsAndSealsFreshEachTime) {
  auto enc = mustNew(keyOf('k'));
  // The cases cover empty, non-ASCII, long and NUL-containing plaintexts.
  for (std::string plain : {std::string(), std::string("hunter2"), std::string("grüße <&> \n"), std::string(5000, 'x'),
                            std::string("a\0b", 3)}) {
    SCOPED_TRACE(plain.substr(0, 20));
    auto a = enc->Encrypt(plain);
    auto b = enc->Encrypt(plain);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    auto raw = Base64Decode(*a);
    ASSERT_TRUE(raw);
    // 12 nonce bytes, then the plaintext, then 16 tag bytes: 12 + 7 + 16 = 35 for "hunter2".
    EXPECT_EQ(raw->size(), kNonceSize + plain.size() + 16);
    auto back = enc->Decrypt(*a);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, plain);
  }
}

// Made independently (Python's cryptography AESGCM): key 00..1f, nonce 64..6f.
TEST(Encryptor, OpensTextSealedElsewhere) {
  std::string key;
  for (int i = 0; i < 32; i++) key += static_cast<char>(i);
  auto enc = mustNew(key);
  auto plain = enc->Decrypt("ZGVmZ2hpamtsbW5vL2kd2rp2M74CETqLqAAew5I/1ckJMbL0wKpcrduyURA=");
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, "grüße <secret>");
}

TEST(Encryptor, RotationKeepsOldValuesReadable) {
  auto enc = mustNew(keyOf('a'));
  auto old = enc->Encrypt("before");
  ASSERT_TRUE(old);
  ASSERT_TRUE(enc->UseKey(keyOf('b')));
  auto fresh = enc->Encrypt("after");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(enc->Decrypt(*old).value_or("?"), "before");
  EXPECT_EQ(enc->Decrypt(*fresh).value_or("?"), "after");

  // The new value is sealed with the new key: the old key alone cannot open it.
  auto onlyOld = mustNew(keyOf('a'));
  auto refused = onlyOld->Decrypt(*fresh);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrAuthentication));
  // A retired key added afterwards opens what it sealed.
  auto onlyNew = mustNew(keyOf('b'));
  // Until the old key is added as a retired one, `onlyNew` cannot open the old value.
  EXPECT_FALSE(onlyNew->Decrypt(*old));
  ASSERT_TRUE(onlyNew->AlsoDecryptWith(keyOf('a')));
  EXPECT_EQ(onlyNew->Decrypt(*old).value_or("?"), "before");
}

TEST(Encryptor, RefusesBadKeysWithoutChangingAnything) {
  // Lengths that are too short and one that is a byte too long all give ErrKeySize, with the
  // length in the message.
  for (size_t n : {0u, 16u, 31u, 33u}) {
    SCOPED_TRACE(n);
    auto enc = Encryptor::New(std::string(n, 'k'));
    ASSERT_FALSE(enc);
    EXPECT_TRUE(Is(enc.error(), ErrKeySize));
    EXPECT_EQ(enc.error().message(), "crypto: key must be 32 bytes, got " + std::to_string(n));
  }
  auto enc = mustNew(keyOf('a'));
  EXPECT_FALSE(enc->UseKey("short"));
  EXPECT_FALSE(enc->AlsoDecryptWith("short"));
  auto sealed = enc->Encrypt("v");
  ASSERT_TRUE(sealed);
  // The value is still sealed with the original key, so the failed calls above changed nothing.
  EXPECT_TRUE(mustNew(keyOf('a'))->Decrypt(*sealed));
}

TEST(Encryptor, DecryptFailures) {
  auto enc = mustNew(keyOf('a'));
  auto sealed = enc->Encrypt("the value");
  ASSERT_TRUE(sealed);
  std::string raw = *Base64Decode(*sealed);
  std::string flipped = raw;
  // One bit of the third ciphertext byte and the top bit of the last tag byte are flipped; both
  // must fail authentication.
  flipped[kNonceSize + 2] ^= 1;
  std::string flippedTag = raw;
  flippedTag.back() ^= 0x80;
  auto wrongKey = mustNew(keyOf('z'))->Encrypt("the value");
  ASSERT_TRUE(wrongKey);

  const std::string kAuth = "crypto: decrypt: message authentication failed";
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  } cases[] = {
      {"not base64", "ab*d", "crypto: decode base64: illegal base64 data at input byte 2"},
      {"eleven bytes", Base64Encode(raw.substr(0, 11)), "crypto: ciphertext too short"},
      {"empty", "", "crypto: ciphertext too short"},
      {"nonce only", Base64Encode(raw.substr(0, kNonceSize)), kAuth},
      {"tag cut short", Base64Encode(raw.substr(0, raw.size() - 1)), kAuth},
      {"ciphertext altered", Base64Encode(flipped), kAuth},
      {"tag altered", Base64Encode(flippedTag), kAuth},
      {"sealed under an unknown key", *wrongKey, kAuth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = enc->Decrypt(c.input);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
  // Beyond the message text, the wrapped errors still match their sentinels.
  EXPECT_TRUE(Is(enc->Decrypt(*wrongKey).error(), ErrAuthentication));
  EXPECT_TRUE(Is(enc->Decrypt("").error(), ErrCiphertextTooShort));
}

TEST(Encryptor, SealsAndOpensWhileKeysRotate) {
  auto enc = mustNew(keyOf('0'));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  // Four workers seal and open their own text in a loop while the main thread rotates the sealing
  // key nine times and adds nine extra opening keys; every value must open, because retired keys
  // stay in the list.
  for (int t = 0; t < 4; t++) {
    workers.emplace_back([&, t] {
      std::string plain = "worker " + std::to_string(t);
      while (!stop) {
        auto sealed = enc->Encrypt(plain);
        if (!sealed || enc->Decrypt(*sealed).value_or("") != plain) failures++;
      }
    });
  }
  for (char c = '1'; c <= '9'; c++) {
    ASSERT_TRUE(enc->UseKey(keyOf(c)));
    // c + 20 gives a fill byte that is never used as a sealing key here.
    ASSERT_TRUE(enc->AlsoDecryptWith(keyOf(static_cast<char>(c + 20))));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures, 0);
}

// The digest of empty input is still 32 bytes.
TEST(Sha256, KnownDigest) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256("").size(), kSha256Size);
}

}  // namespace
}  // namespace tw::crypto
