#include "nodelink/identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/encoding.hpp"
#include "crypto/ed25519.hpp"
#include "testing/temp_dir.hpp"

namespace tw::nodelink {
namespace {

using testing::FileMode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::shared_ptr<const Identity> mustLoad(const std::string& path) {
  auto id = LoadOrCreateIdentity(path);
  EXPECT_TRUE(id) << id.error().message();
  return id ? *id : nullptr;
}

TEST(Identity, CreatedOnceThenLoaded) {
  TempDir dir;
  std::string path = (dir / "spaces" / "s1" / "device_key").string();
  auto created = mustLoad(path);
  ASSERT_TRUE(created);
  EXPECT_EQ(FileMode(path), 0600u);
  EXPECT_EQ(FileMode(dir / "spaces"), 0700u);
  EXPECT_EQ(FileMode(dir / "spaces" / "s1"), 0700u);
  std::string content = ReadFile(path);
  ASSERT_EQ(content.size(), 45u);
  EXPECT_EQ(content.back(), '\n');
  auto seed = Base64Decode(content.substr(0, 44));
  ASSERT_TRUE(seed);
  EXPECT_EQ(crypto::Ed25519PublicKey(*seed).value_or(""), created->Public());

  auto loaded = mustLoad(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Public(), created->Public());
  EXPECT_EQ(loaded->Fingerprint(), created->Fingerprint());
  std::string fp = created->Fingerprint();
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos) << fp;
  EXPECT_EQ(created->PublicKeyBase64().size(), 44u);
  EXPECT_EQ(Base64Decode(created->PublicKeyBase64()).value_or(""), created->Public());
  EXPECT_EQ(ReadFile(path), content);
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir / "spaces" / "s1"), std::filesystem::directory_iterator()),
      1);
}

TEST(Identity, ToleratesBlanksAroundTheKey) {
  TempDir dir;
  std::string seed(32, '\x2a');
  auto want = Identity::FromSeed(seed);
  ASSERT_TRUE(want);
  for (std::string wrap : {"%s", "%s\r\n", "  \t%s \n\n", "\n%s"}) {
    SCOPED_TRACE(wrap);
    WriteFile(dir / "device_key", Sprintf(wrap.c_str(), Base64Encode(seed)));
    auto got = mustLoad((dir / "device_key").string());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Public(), (*want)->Public());
  }
}

TEST(Identity, InvalidKeyFilesNameThePathAndStayUntouched) {
  TempDir dir;
  std::string path = (dir / "device_key").string();
  for (std::string content :
       {Base64Encode(std::string(31, 'a')), Base64Encode(std::string(33, 'a')), std::string("not base64!"),
        Base64Encode(std::string(32, 'a')).substr(1), std::string("\n")}) {
    SCOPED_TRACE(content);
    WriteFile(path, content);
    auto got = LoadOrCreateIdentity(path);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrInvalidDeviceKey));
    EXPECT_EQ(got.error().message(), "device key at " + path +
                                         " is not a valid key — move it aside to generate a new identity (note that "
                                         "doing so makes this machine a new device, which has to be approved again)");
    EXPECT_EQ(ReadFile(path), content);
  }
}

TEST(Identity, FileSystemFailures) {
  TempDir dir;
  std::filesystem::create_directory(dir / "a_directory");
  // A folder that cannot be made: the name is taken by a link to nowhere.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    std::string path, prefix;
  } cases[] = {
      {(dir / "a_directory").string(), "read device key: "},
      {(dir / "dangling" / "device_key").string(), "create device key directory: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = LoadOrCreateIdentity(c.path);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with(c.prefix)) << got.error().message();
  }
}

TEST(Identity, ConcurrentCreatorsEndWithOneKey) {
  for (int round = 0; round < 5; round++) {
    TempDir dir;
    std::string path = (dir / "device_key").string();
    std::vector<std::string> keys(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < keys.size(); i++) {
      threads.emplace_back([&, i] {
        auto id = LoadOrCreateIdentity(path);
        keys[i] = id ? (*id)->Public() : "error: " + id.error().message();
      });
    }
    for (auto& t : threads) t.join();
    auto stored = mustLoad(path);
    ASSERT_TRUE(stored);
    for (const auto& k : keys) EXPECT_EQ(k, stored->Public());
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  }
}

TEST(Identity, SignsAndMakesCertificates) {
  auto id = Identity::FromSeed(std::string(32, '\x01'));
  ASSERT_TRUE(id);
  for (std::string message : {std::string(), std::string("challenge-123")}) {
    auto sig = (*id)->Sign(message);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->size(), 88u);
    auto raw = Base64Decode(*sig);
    ASSERT_TRUE(raw);
    EXPECT_TRUE(crypto::Ed25519Verify((*id)->Public(), message, *raw));
    EXPECT_FALSE(crypto::Ed25519Verify((*id)->Public(), message + "x", *raw));
  }
  auto cert = (*id)->TLSCertificate();
  ASSERT_TRUE(cert) << cert.error().message();
  EXPECT_FALSE(cert->certificate.empty());
  EXPECT_FALSE(cert->privateKey.empty());
}

}  // namespace
}  // namespace tw::nodelink
