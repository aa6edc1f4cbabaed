// Our files opened by the age command, and its files opened by us.
#include <gtest/gtest.h>

#include <sstream>

#include "backup/age.hpp"
#include "backup/age_scrypt.hpp"
#include "backup/age_x25519.hpp"
#include "backup/test_age.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/terminal.hpp"

namespace tw::backup {
namespace {

using testing::Process;
using testing::ReadFile;
using testing::RunInTerminal;
using testing::WriteFile;

constexpr const char* kPassphrase = "a passphrase of some length";

class AgeInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    age_ = testing::FindInPath("age");
    keygen_ = testing::FindInPath("age-keygen");
    ASSERT_FALSE(age_.empty() || keygen_.empty()) << "age is not installed (scripts/setup.sh installs it)";
  }

  // Runs a command that needs no terminal; its standard error when it fails.
  std::string run(const std::string& program, const std::vector<std::string>& args) {
    Process p(program, args, {});
    std::optional<int> status = p.Wait(std::chrono::seconds(60));
    return status == 0 ? "" : "exit " + std::to_string(status.value_or(-1)) + ": " + p.Stderr();
  }

  std::string path(const std::string& name) { return (dir_ / name).string(); }

  std::string age_, keygen_;
  testing::TempDir dir_;
};

// The identity line of a key file written by age-keygen, and the public key it states.
std::pair<std::string, std::string> readKeyFile(const std::string& text) {
  std::istringstream in(text);
  std::string line, secret, pub;
  while (std::getline(in, line)) {
    if (line.starts_with("# public key: ")) pub = line.substr(14);
    if (line.starts_with("AGE-SECRET-KEY-1")) secret = line;
  }
  return {secret, pub};
}

TEST_F(AgeInterop, AgeOpensOurFiles) {
  X25519Identity id = X25519Identity::Generate().value();
  WriteFile(dir_ / "key.txt", std::string(id.String().view()) + "\n");
  for (size_t n : {size_t{0}, kChunkSize, 3 * kChunkSize + 5}) {
    SCOPED_TRACE(n);
    std::string plain = Pattern(n, 7);
    auto file = EncryptToString(plain, {&id.Public()});
    ASSERT_TRUE(file) << file.error().message();
    WriteFile(dir_ / "x.age", *file);
    ASSERT_EQ(run(age_, {"-d", "-i", path("key.txt"), "-o", path("x.out"), path("x.age")}), "");
    EXPECT_TRUE(ReadFile(dir_ / "x.out") == plain);
  }

  // The passphrase at the work factor backups use; age reads it from the terminal only.
  ScryptRecipient byPassphrase(kPassphrase);
  std::string plain = Pattern(100000, 3);
  auto file = EncryptToString(plain, {&byPassphrase});
  ASSERT_TRUE(file) << file.error().message();
  WriteFile(dir_ / "p.age", *file);
  auto got = RunInTerminal(age_, {"-d", "-o", path("p.out"), path("p.age")}, {{"Enter passphrase", kPassphrase}});
  ASSERT_EQ(got.status, 0) << got.output;
  EXPECT_TRUE(ReadFile(dir_ / "p.out") == plain);
}

TEST_F(AgeInterop, WeOpenAgesFiles) {
  std::string plain = Pattern(2 * kChunkSize + 77, 9);
  WriteFile(dir_ / "plain", plain);

  // Two recipients: we hold the key of the second one only.
  ASSERT_EQ(run(keygen_, {"-o", path("a.key")}), "");
  ASSERT_EQ(run(keygen_, {"-o", path("b.key")}), "");
  auto [secretA, pubA] = readKeyFile(ReadFile(dir_ / "a.key"));
  auto [secretB, pubB] = readKeyFile(ReadFile(dir_ / "b.key"));
  auto id = X25519Identity::Parse(secretB);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->Public().String(), pubB);
  ASSERT_EQ(run(age_, {"-r", pubA, "-r", pubB, "-o", path("x.age"), path("plain")}), "");
  auto back = DecryptString(ReadFile(dir_ / "x.age"), {&*id});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(*back == plain);

  // Its armoured form is refused with a message that says so.
  ASSERT_EQ(run(age_, {"-a", "-r", pubB, "-o", path("x.pem"), path("plain")}), "");
  auto armored = DecryptString(ReadFile(dir_ / "x.pem"), {&*id});
  ASSERT_FALSE(armored);
  EXPECT_TRUE(Is(armored.error(), ErrArmored)) << armored.error().message();

  auto got = RunInTerminal(age_, {"-p", "-o", path("p.age"), path("plain")},
                           {{"Enter passphrase", kPassphrase}, {"Confirm passphrase", kPassphrase}});
  ASSERT_EQ(got.status, 0) << got.output;
  ScryptIdentity passphrase(kPassphrase);
  back = DecryptString(ReadFile(dir_ / "p.age"), {&passphrase});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(*back == plain);
}

}  // namespace
}  // namespace tw::backup
