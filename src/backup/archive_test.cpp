/*
 * Tests WriteTo and Write against a fixture data directory. It holds a live database, one file for
 * each skip rule, a symbolic link and subfolders, with an attachment store beside it. The write
 * helper seals to a scrypt passphrase at a low work factor, collects the sink's bytes in memory
 * and decrypts them back to the tar payload, which ReadTar splits into entries. The cases check
 * entry order and skip rules, manifest counts, key deduplication, the S3 case, passphrase length
 * in characters, and that failures stop output and surface the right error.
 */
#include "backup/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "backup/age_scrypt.hpp"
#include "backup/test_age.hpp"
#include "backup/test_archive.hpp"
#include "base/encoding.hpp"
#include "db/db.hpp"
#include "testing/temp_dir.hpp"

namespace tw::backup {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

constexpr const char* kPassphrase = "correct horse battery";
// Far below the production factor of 18, so each test's scrypt finishes quickly.
constexpr int kTestWorkFactor = 10;

// A data directory as a node leaves it, with a database, the files a backup skips, and an
// attachment store outside it.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data());
    auto opened = db::Connect(data() + "/node.db");
    ASSERT_TRUE(opened) << opened.error().message();
    database_ = std::move(*opened);
    ASSERT_TRUE(database_->ExecScript("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('live row');"));

    // One file for each skip rule, some nested in folders that must not be entered, so the
    // expected entry list proves each rule.
    for (const char* name :
         {"node.lock", "node.url", "node.log", "jwt_secret", "backup-old.twbackup",
          "before-restore-20250101-000000/node.db", "node.db-journal", ".tw-backup-x/node.db", "uploads/stale"}) {
      fs::create_directories(fs::path(data() + "/" + name).parent_path());
      WriteFile(data() + "/" + name, "skipped");
    }
    fs::create_directories(data() + "/spaces/one");
    WriteFile(data() + "/account_key", "account");
    WriteFile(data() + "/spaces/one/device_key", "space key");
    // Named like a skipped top-level file but inside a subfolder, so it must be archived.
    WriteFile(data() + "/spaces/one/node.log", "a log in a subfolder");
    ::chmod((data() + "/account_key").c_str(), 0640);
    // A link must not appear in the archive, since walk passes over links.
    fs::create_symlink("/etc/passwd", data() + "/link");

    fs::create_directories(dir_ / "files" / "ab");
    // Larger than one 64 KiB copy chunk, so AddFile's read loop runs several times.
    WriteFile(dir_ / "files" / "ab" / "cdef", std::string(200000, 'x'));
    WriteFile(dir_ / "files" / "top", "top");
    WriteFile(dir_ / "device.key", "device identity");
  }

  std::string data() const { return (dir_ / "data").string(); }

  Source source() {
    return {.DataDir = data(),
            .DB = database_.get(),
            .UploadsDir = (dir_ / "files").string(),
            .EncryptionKey = std::string(32, '\x07'),
            .DeviceKeyPath = (dir_ / "device.key").string()};
  }

  // Writes the archive for `src` and answers its tar payload.
  std::pair<Result<Manifest>, std::string> write(const Source& src, const Context& ctx = Context::Background()) {
    std::string file;
    ScryptRecipient to(kPassphrase, kTestWorkFactor);
    auto m = WriteTo(
        ctx,
        [&](std::string_view b) -> Result<> {
          file += b;
          return Ok();
        },
        to, src);
    // On failure the payload is empty and nothing is decrypted.
    if (!m) return {m, ""};
    ScryptIdentity id(kPassphrase);
    auto plain = DecryptString(file, {&id});
    EXPECT_TRUE(plain) << plain.error().message();
    return {m, plain.value_or("")};
  }

  TempDir dir_;
  std::unique_ptr<db::Database> database_;
};

std::vector<std::string> names(const std::vector<TarEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST_F(ArchiveTest, EntriesInOrderWithTheSkipRules) {
  auto [m, tar] = write(source());
  ASSERT_TRUE(m) << m.error().message();
  auto entries = ReadTar(tar);
  // Expected order: manifest, snapshot, the data directory sorted by name, the configured
  // encryption and device keys, then attachments sorted ("ab" before "top").
  EXPECT_EQ(names(entries), (std::vector<std::string>{"manifest.json", "node.db", "account_key",
                                                      "spaces/one/device_key", "spaces/one/node.log", "encryption_key",
                                                      "device_key", "uploads/ab/cdef", "uploads/top"}));
  for (const auto& e : entries) EXPECT_EQ(e.type, unsigned{AE_IFREG}) << e.name;
  ASSERT_EQ(entries.size(), 9u);

  // The manifest is written before anything is counted; the caller gets the totals.
  auto inArchive = ParseManifest(entries[0].content);
  ASSERT_TRUE(inArchive);
  EXPECT_EQ(inArchive->Files, 0);
  EXPECT_EQ(inArchive->Bytes, 0);
  EXPECT_TRUE(inArchive->Attachments);
  EXPECT_EQ(entries[0].content.find("note"), std::string::npos);
  EXPECT_EQ(entries[0].content.substr(0, 15), "{\n  \"format\": 1");
  // Eight counted files: every entry except the manifest.
  EXPECT_EQ(m->Files, 8);
  int64_t bytes = 0;
  for (size_t i = 1; i < entries.size(); i++) bytes += static_cast<int64_t>(entries[i].content.size());
  EXPECT_EQ(m->Bytes, bytes);

  EXPECT_EQ(entries[2].mode, 0640u);
  // entries[5] is the encryption key from Source: 32 bytes of 0x07 in Base64, plus a newline.
  EXPECT_EQ(entries[5].content, Base64Encode(std::string(32, '\x07')) + "\n");
  EXPECT_EQ(entries[6].content, "device identity");
  EXPECT_EQ(entries[7].content, std::string(200000, 'x'));

  // The snapshot is a database of its own, taken while the live one stays open.
  WriteFile(dir_ / "snap.db", entries[1].content);
  auto snap = db::Connect((dir_ / "snap.db").string());
  ASSERT_TRUE(snap);
  auto row = (*snap)->QueryRow("SELECT x FROM t");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->String(0), "live row");

  // The temporary snapshot folder is gone; the one that was there before stays.
  int temps = 0;
  // Counts folders with the temporary prefix; only the ".tw-backup-x" made in SetUp should remain.
  for (const auto& e : fs::directory_iterator(data())) temps += e.path().filename().string().starts_with(".tw-backup-");
  EXPECT_EQ(temps, 1);
}

TEST_F(ArchiveTest, KeysInTheDataDirectoryAreNotAddedTwice) {
  WriteFile(data() + "/encryption_key", "from the file\n");
  WriteFile(data() + "/device_key", "device in data");
  auto [m, tar] = write(source());
  ASSERT_TRUE(m) << m.error().message();
  std::vector<std::string> keys;
  for (const auto& e : ReadTar(tar)) {
    if (e.name == "encryption_key" || e.name == "device_key") keys.push_back(e.name + "=" + e.content);
  }
  // Both keys come from the data-directory walk in name order, and neither is added again from
  // Source.
  EXPECT_EQ(keys, (std::vector<std::string>{"device_key=device in data", "encryption_key=from the file\n"}));
}

TEST_F(ArchiveTest, S3StoreAndMissingDeviceKey) {
  Source src = source();
  src.UploadsDir = "";
  // A device key path that does not exist is skipped rather than failing.
  src.DeviceKeyPath = (dir_ / "missing.key").string();
  auto [m, tar] = write(src);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_FALSE(m->Attachments);
  EXPECT_EQ(m->Note, kS3Note);
  auto entries = ReadTar(tar);
  auto inArchive = ParseManifest(entries.at(0).content);
  ASSERT_TRUE(inArchive);
  EXPECT_EQ(inArchive->Note, kS3Note);
  for (const auto& e : entries) {
    EXPECT_FALSE(e.name.starts_with("uploads/")) << e.name;
    EXPECT_NE(e.name, "device_key");
  }
}

TEST_F(ArchiveTest, PassphraseLengthCountsCharacters) {
  std::string nine, ten;
  // Each of these characters takes three bytes in UTF-8, so nine are 27 bytes and still too short.
  for (int i = 0; i < 9; i++) nine += "字";
  ten = nine + "字";
  auto sink = [](std::string_view) -> Result<> { return Ok(); };
  // Empty, nine CJK characters and nine ASCII digits all fall below the ten-character minimum.
  for (const std::string& p : {std::string(), nine, std::string("123456789")}) {
    auto m = Write(Context::Background(), sink, p, source());
    ASSERT_FALSE(m);
    EXPECT_TRUE(Is(m.error(), ErrPassphraseTooShort)) << m.error().message();
  }
  auto m = Write(Context::Background(), sink, ten, source());
  EXPECT_TRUE(m) << m.error().message();
}

TEST_F(ArchiveTest, StopsAtTheFirstFailureAndWritesNothingAfterIt) {
  // The sink fails once the archive is under way.
  size_t written = 0, callsAfterFailure = 0;
  bool failed = false;
  ScryptRecipient to(kPassphrase, kTestWorkFactor);
  auto m = WriteTo(
      Context::Background(),
      [&](std::string_view b) -> Result<> {
        if (failed) callsAfterFailure++;
        written += b.size();
        // The limit falls before the archive is complete, since the attachments alone hold more
        // than 200000 bytes.
        if (written > 100000) {
          failed = true;
          return Unexpected(Error::New("disk full"));
        }
        return Ok();
      },
      to, source());
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().message().ends_with(": disk full")) << m.error().message();
  // No call reaches the sink after it failed, including writes libarchive makes while it is freed.
  EXPECT_EQ(callsAfterFailure, 0u);

  // A cancelled context (the client left) stops the walk with the context's error.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancelled before the call: the temp folder and snapshot still succeed, and the walk's first
  // context check fails.
  cancel();
  auto [stopped, tar] = write(source(), ctx);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(Is(stopped.error(), ErrCanceled)) << stopped.error().message();
  EXPECT_TRUE(stopped.error().message().starts_with("backup: data directory: ")) << stopped.error().message();

  // An unreadable data directory fails before anything reaches the output.
  Source bad = source();
  bad.DataDir = (dir_ / "nowhere").string();
  // The temp folder cannot be made under a missing data directory, so WriteTo fails at its first
  // step.
  auto [none, empty] = write(bad);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("backup: temp dir: ")) << none.error().message();
}

}  // namespace
}  // namespace tw::backup
