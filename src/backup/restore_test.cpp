/*
 * Tests for reading a backup back and putting it in place. ExtractTest builds tar archives in
 * memory with MakeTar, seals them with a scrypt recipient and runs them through ExtractWith into a
 * fresh staging folder, checking what lands there and which error kind each bad archive or damaged
 * file gets. The key-file test checks that IdentitiesFor adds an X25519 identity only when a key
 * file unseals with the passphrase. InstallTest checks what Install moves aside, keeps and refuses
 * to overwrite. InstallKill kills Install in a forked child and checks that every entry ends up in
 * exactly one place.
 */
#include "backup/restore.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "backup/age_scrypt.hpp"
#include "backup/test_age.hpp"
#include "backup/test_archive.hpp"
#include "db/db.hpp"
#include "testing/temp_dir.hpp"

namespace tw::backup {
namespace {

namespace fs = std::filesystem;
using testing::FileMode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr const char* kPassphrase = "correct horse battery";
constexpr int kTestWorkFactor = 10;
// Format 1 is the one ExtractWith accepts: the "newer format" case below is refused with a message
// naming 1. The createdAt value is read back through FormatTime in the first extract test.
constexpr const char* kManifest = R"({"format": 1, "createdAt": "2025-01-31T08:15:02.5Z", "attachments": true,
  "files": 0, "bytes": 0})";

// The bytes of a small valid database.
std::string databaseBytes(const TempDir& dir) {
  std::string path = (dir / "made.db").string();
  {
    auto made = db::Connect(path);
    EXPECT_TRUE(made);
    EXPECT_TRUE((*made)->ExecScript("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
  }
  return ReadFile(path);
}

std::string seal(const std::string& plain) {
  ScryptRecipient to(kPassphrase, kTestWorkFactor);
  // EncryptToString feeds the writer in 10007-byte pieces. On failure the EXPECT records it, and
  // the empty string returned then fails the extraction that follows.
  auto file = EncryptToString(plain, {&to});
  EXPECT_TRUE(file) << file.error().message();
  return file.value_or("");
}

class ExtractTest : public ::testing::Test {
 protected:
  // ExtractWith needs an existing, empty folder, so each test starts with one.
  void SetUp() override { fs::create_directories(staging()); }
  std::string staging() const { return (dir_ / "staging").string(); }

  Result<Manifest> extract(const std::string& file, const std::string& passphrase = kPassphrase) {
    StringReader in(file);
    ScryptIdentity id(passphrase);
    // Only the passphrase identity is offered here. The automatic-backup test builds its list with
    // IdentitiesFor instead.
    return ExtractWith(in, staging(), {&id});
  }

  TempDir dir_;
};

TEST_F(ExtractTest, UnpacksEveryEntryPrivately) {
  // The archive modes are 0644, and the "./" prefix and doubled slash are deliberate. The checks
  // below expect them to land as 0600 files under the plain path "uploads/a/b", with implied
  // folders at 0700.
  std::string tar = MakeTar({{.name = "manifest.json", .content = kManifest},
                             {.name = "node.db", .content = databaseBytes(dir_), .mode = 0644},
                             {.name = "spaces/one/device_key", .content = "key", .mode = 0644},
                             {.name = "./uploads//a/b", .content = "blob"},
                             {.name = "名字.txt", .content = "中文"}});
  auto m = extract(seal(tar));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(FormatTime(m->CreatedAt), "2025-01-31T08:15:02.5Z");
  EXPECT_TRUE(m->Attachments);
  EXPECT_EQ(ReadFile(staging() + "/spaces/one/device_key"), "key");
  EXPECT_EQ(ReadFile(staging() + "/uploads/a/b"), "blob");
  EXPECT_EQ(ReadFile(staging() + "/名字.txt"), "中文");
  EXPECT_EQ(FileMode(staging() + "/node.db"), 0600u);
  EXPECT_EQ(FileMode(staging() + "/spaces/one"), 0700u);
  EXPECT_FALSE(fs::exists(staging() + "/manifest.json"));
}

TEST_F(ExtractTest, RefusesArchivesItWouldNotWrite) {
  const std::string dbBytes = databaseBytes(dir_);
  const TarEntry manifest{.name = "manifest.json", .content = kManifest};
  const TarEntry database{.name = "node.db", .content = dbBytes};
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    const Sentinel* kind;  // null: no kind, the message says it all
    std::string message;
  };
  // Each case must fail. When kind is set the error must be that sentinel, and message need only
  // appear somewhere in the error text; an empty message matches any text.
  const std::vector<Case> cases = {
      {"parent",
       {manifest, database, {.name = "../evil", .content = "x"}},
       &ErrNotBackup,
       "bad entry name \"../evil\""},
      {"parent after a folder",
       {manifest, database, {.name = "a/../../evil", .content = "x"}},
       &ErrNotBackup,
       "bad entry name"},
      {"absolute", {manifest, database, {.name = "/etc/evil", .content = "x"}}, &ErrNotBackup, "bad entry name"},
      {"backslash", {manifest, database, {.name = "a\\..\\..\\evil", .content = "x"}}, &ErrNotBackup, "bad entry name"},
      {"dot", {manifest, database, {.name = "a/..", .content = "x"}}, &ErrNotBackup, "bad entry name"},
      {"second manifest", {manifest, database, manifest}, &ErrNotBackup, "bad entry name \"manifest.json\""},
      {"symlink",
       {manifest, {.name = "node.db", .content = "/etc/passwd", .type = AE_IFLNK}},
       &ErrNotBackup,
       "unexpected entry type for \"node.db\""},
      {"folder",
       {manifest, database, {.name = "spaces", .content = "", .type = AE_IFDIR}},
       &ErrNotBackup,
       "unexpected entry type"},
      {"no manifest first", {database, manifest}, &ErrNotBackup, "this is not a backup made by this program"},
      {"manifest not JSON", {{.name = "manifest.json", .content = "{"}, database}, &ErrNotBackup, ""},
      {"empty archive", {}, &ErrNotBackup, ""},
      {"newer format",
       {{.name = "manifest.json", .content = R"({"format": 2})"}, database},
       nullptr,
       "backup format 2 is newer than this program understands (1); update it first"},
      {"no database", {manifest, {.name = "other", .content = "x"}}, &ErrNotBackup, "no database inside"},
      {"damaged database", {manifest, {.name = "node.db", .content = std::string(8192, 'z')}}, nullptr, "backup: "},
      {"repeated name", {manifest, database, database}, nullptr, "node.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed extraction may leave part of its content in staging, so it is rebuilt before each
    // case.
    fs::remove_all(staging());
    fs::create_directories(staging());
    auto m = extract(seal(MakeTar(c.entries)));
    ASSERT_FALSE(m);
    if (c.kind) {
      EXPECT_TRUE(Is(m.error(), *c.kind)) << m.error().message();
    }
    EXPECT_NE(m.error().message().find(c.message), std::string::npos) << m.error().message();
    // The escaping names would resolve to dir_/evil beside staging, so its absence shows nothing
    // was written outside staging before the refusal.
    EXPECT_FALSE(fs::exists(dir_ / "evil"));
  }
}

TEST_F(ExtractTest, DamagedOrForeignFilesAreRefused) {
  std::string tar = MakeTar({{.name = "manifest.json", .content = kManifest},
                             {.name = "node.db", .content = databaseBytes(dir_)},
                             {.name = "big", .content = Pattern(300000, 5)}});
  // Bytes after the end-of-archive marker, which a tar reader never looks at, must still
  // authenticate: they sit in the final chunk here.
  std::string file = seal(tar + std::string(100000, '\0'));
  ASSERT_TRUE(extract(file));

  std::string flippedEarly = file, flippedLate = file;
  // Flipping a byte a third of the way in corrupts a middle chunk. The one 100 bytes from the end
  // lies in the zero tail after the tar.
  flippedEarly[file.size() / 3] ^= 1;
  flippedLate[file.size() - 100] ^= 1;
  struct Case {
    const char* what;
    std::string file;
    std::string passphrase;
    const Sentinel* kind;
  } cases[] = {
      {"wrong passphrase", file, "another passphrase", &ErrWrongPassphrase},
      {"truncated", file.substr(0, file.size() - 70000), kPassphrase, &ErrWrongPassphrase},
      {"cut inside the last chunk", file.substr(0, file.size() - 10), kPassphrase, &ErrWrongPassphrase},
      {"bit flipped early", flippedEarly, kPassphrase, &ErrWrongPassphrase},
      {"bit flipped past the end of the tar", flippedLate, kPassphrase, &ErrWrongPassphrase},
      {"not age", "PK\x03\x04 a zip file", kPassphrase, &ErrNotBackup},
      {"tar without age", tar, kPassphrase, &ErrNotBackup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(staging());
    fs::create_directories(staging());
    auto m = extract(c.file, c.passphrase);
    ASSERT_FALSE(m);
    EXPECT_TRUE(Is(m.error(), *c.kind)) << m.error().message();
  }
}

TEST_F(ExtractTest, AutomaticBackupOpensWithItsKeyFile) {
  auto id = X25519Identity::Generate();
  ASSERT_TRUE(id);
  std::string tar =
      MakeTar({{.name = "manifest.json", .content = kManifest}, {.name = "node.db", .content = databaseBytes(dir_)}});
  auto file = EncryptToString(tar, {&id->Public()});
  ASSERT_TRUE(file);
  fs::create_directories(dir_ / "auto");
  // The backup file's name does not match the key-file prefix, so HasKeyFiles below still finds
  // nothing.
  WriteFile(dir_ / "auto" / "tarnwick-20250101-0300.twbackup", *file);

  auto open = [&](const std::string& passphrase) {
    fs::remove_all(staging());
    fs::create_directories(staging());
    // The same folder is listed twice to show a key file yields one identity, not two. The second
    // value of the pair counts the identities.
    auto ids = IdentitiesFor(passphrase, {(dir_ / "auto").string(), (dir_ / "auto").string()});
    std::vector<const Identity*> ptrs;
    for (const auto& i : ids) ptrs.push_back(i.get());
    StringReader in(*file);
    return std::make_pair(ExtractWith(in, staging(), ptrs), ids.size());
  };

  // Without its key file only the passphrase is tried.
  EXPECT_FALSE(HasKeyFiles((dir_ / "auto").string()));
  StringReader head(*file);
  EXPECT_TRUE(SealedToKey(head));
  StringReader byPassphrase(seal(tar));
  EXPECT_FALSE(SealedToKey(byPassphrase));
  auto [without, n] = open(kPassphrase);
  ASSERT_FALSE(without);
  EXPECT_TRUE(Is(without.error(), ErrWrongPassphrase));
  // One identity means only the scrypt one for the passphrase.
  EXPECT_EQ(n, 1u);

  // The key file, sealed with the passphrase; listed twice, it counts once.
  WriteFile(dir_ / "auto" / "tarnwick-backup-key-0123abcd.age", seal("  " + std::string(id->String().view()) + "\n"));
  EXPECT_TRUE(HasKeyFiles((dir_ / "auto").string()));
  auto [with, m] = open(kPassphrase);
  EXPECT_TRUE(with) << with.error().message();
  // Two identities: the passphrase one plus the X25519 key unsealed from the file.
  EXPECT_EQ(m, 2u);

  auto [wrong, k] = open("not the passphrase");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(Is(wrong.error(), ErrWrongPassphrase));
  // With the wrong passphrase the key file is passed over rather than reported. Only the scrypt
  // identity remains, and the result is the same ErrWrongPassphrase.
  EXPECT_EQ(k, 1u);
  auto unwrapped = UnwrapKeyFile((dir_ / "auto" / "tarnwick-backup-key-0123abcd.age").string(), "");
  ASSERT_FALSE(unwrapped);
  EXPECT_EQ(unwrapped.error().message(), "passphrase can't be empty");
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder holds one entry for each rule. node.lock, the earlier before-restore folder
    // and the backup- file must stay; the others, storage_settings.json included, must move aside.
    for (const char* name : {"node.db", "jwt_secret", "spaces/old/device_key", "before-restore-20240101-000000/x",
                             "backup-keep.twbackup", "node.lock", "storage_settings.json"}) {
      fs::create_directories(fs::path(data() + "/" + name).parent_path());
      WriteFile(data() + "/" + name, std::string("old ") + name);
    }
    for (const char* name : {"node.db", "uploads/ab/cd", "spaces/new/device_key"}) {
      fs::create_directories(fs::path(staging() + "/" + name).parent_path());
      WriteFile(staging() + "/" + name, std::string("new ") + name);
    }
  }
  std::string data() const { return (dir_ / "data").string(); }
  // Staging sits beside the data folder, not inside it, so listing the data folder never meets it.
  std::string staging() const { return (dir_ / ".tw-restore-1").string(); }

  TempDir dir_;
};

TEST_F(InstallTest, MovesTheOldDataAsideAndPointsTheStoreAtTheRestoredFiles) {
  std::string aside;
  auto installed = Install(data(), staging(), aside);
  ASSERT_TRUE(installed) << installed.error().message();
  ASSERT_TRUE(fs::path(aside).filename().string().starts_with("before-restore-"));
  EXPECT_EQ(fs::path(aside).parent_path(), fs::path(data()));

  EXPECT_EQ(ReadFile(data() + "/node.db"), "new node.db");
  EXPECT_EQ(ReadFile(data() + "/uploads/ab/cd"), "new uploads/ab/cd");
  EXPECT_FALSE(fs::exists(data() + "/jwt_secret"));
  EXPECT_FALSE(fs::exists(data() + "/spaces/old"));
  // The settings file is written fresh, pointing at the restored uploads folder inside the data
  // folder. The old one is in the set-aside folder.
  EXPECT_EQ(ReadFile(data() + "/storage_settings.json"), R"({"localPath":")" + data() + R"(/uploads"})");
  // Kept in place: the lock, earlier set-aside folders and backup files.
  EXPECT_EQ(ReadFile(data() + "/node.lock"), "old node.lock");
  EXPECT_EQ(ReadFile(data() + "/before-restore-20240101-000000/x"), "old before-restore-20240101-000000/x");
  EXPECT_EQ(ReadFile(data() + "/backup-keep.twbackup"), "old backup-keep.twbackup");

  for (const char* name : {"node.db", "jwt_secret", "spaces/old/device_key", "storage_settings.json"}) {
    EXPECT_EQ(ReadFile(aside + "/" + name), std::string("old ") + name);
  }
  EXPECT_FALSE(fs::exists(aside + "/node.lock"));
  // Install empties staging but leaves the folder itself.
  EXPECT_TRUE(fs::is_empty(staging()));
}

TEST_F(InstallTest, NeverReplacesWhatStaysInTheDataDirectory) {
  // A staged name that matches an entry kept in the data folder must make the move fail rather
  // than replace that entry.
  WriteFile(staging() + "/backup-keep.twbackup", "from the archive");
  std::string aside;
  auto installed = Install(data(), staging(), aside);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().message().starts_with("put backup-keep.twbackup in place: "))
      << installed.error().message();
  EXPECT_EQ(ReadFile(data() + "/backup-keep.twbackup"), "old backup-keep.twbackup");
  // The old data was already moved aside when the move failed, and aside still names that folder.
  EXPECT_EQ(ReadFile(aside + "/jwt_secret"), "old jwt_secret");
}

// Killed at any point, Install leaves every old entry either in place or in the set-aside
// folder, and every restored one either in staging or in place; none twice, none lost.
TEST(InstallKill, EveryEntryIsInExactlyOnePlace) {
  // Many entries make the moves take long enough that some random kill times fall inside them.
  constexpr int kEntries = 400;
  // A fixed seed makes the kill delays the same on every run.
  std::mt19937 rng(12345);
  int interrupted = 0;
  for (int round = 0; round < 12; round++) {
    SCOPED_TRACE(round);
    TempDir dir;
    std::string data = (dir / "data").string(), staging = (dir / "staging").string();
    fs::create_directories(data);
    fs::create_directories(staging);
    for (int i = 0; i < kEntries; i++) {
      WriteFile(data + "/old-" + std::to_string(i), "old " + std::to_string(i));
      WriteFile(staging + "/new-" + std::to_string(i), "new " + std::to_string(i));
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string aside;
      // _exit ends the child without unwinding, so the child's TempDir destructor never deletes
      // the folders the parent inspects.
      _exit(Install(data, staging, aside) ? 0 : 1);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 6000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Counts rounds where the kill arrived before Install exited on its own.
    interrupted += WIFSIGNALED(status);

    std::string aside;
    for (const auto& e : fs::directory_iterator(data)) {
      // The data folder starts with no set-aside folder here, so at most one can match.
      if (e.path().filename().string().starts_with("before-restore-")) aside = e.path().string();
    }
    for (int i = 0; i < kEntries; i++) {
      std::string o = "old-" + std::to_string(i), n = "new-" + std::to_string(i);
      // aside stays empty when the kill came before the set-aside folder was made. Every old entry
      // must then still be in place.
      bool oldHere = fs::exists(data + "/" + o), oldAside = !aside.empty() && fs::exists(aside + "/" + o);
      // Comparing the two flags with NE requires exactly one copy: neither lost nor duplicated.
      ASSERT_NE(oldHere, oldAside) << o;
      EXPECT_EQ(ReadFile((oldHere ? data : aside) + "/" + o), "old " + std::to_string(i));
      bool newHere = fs::exists(data + "/" + n), newStaged = fs::exists(staging + "/" + n);
      ASSERT_NE(newHere, newStaged) << n;
      // Nothing restored arrives before all the old data is aside.
      if (newHere) {
        // Install finishes moving every old entry aside before moving any restored one. A restored
        // entry in place therefore means its old counterpart is already aside.
        ASSERT_TRUE(oldAside) << n;
      }
    }
  }
  // The delays land some kills inside the moves, not only before or after them.
  EXPECT_GT(interrupted, 0);
}

}  // namespace
}  // namespace tw::backup
