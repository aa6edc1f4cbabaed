/*
 * Tests the automatic backups: when a run is due, the settings file's text, Enable's refusals and
 * results, pruning, the recording and retry of failed runs, verification with the passphrase, and
 * folder suggestions. The AutoTest fixture gives each test a data directory holding a settings
 * file and a database. It adds a backups folder beside the data directory and a runner whose clock
 * is the fixture's now_. Tests move the clock by hand and call RunIfDue or RunNow themselves
 * instead of starting the scheduler.
 */
#include "backup/auto.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "backup/restore.hpp"
#include "base/file.hpp"
#include "db/db.hpp"
#include "testing/temp_dir.hpp"

namespace tw::backup {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// Long enough to pass Enable's minimum of 10 characters.
constexpr const char* kPassphrase = "a long enough passphrase";

Time at(const char* text) { return ParseTime(text).value(); }

// A node's data directory with a database, an automatic-backup runner over it whose
// clock the test sets, and a folder outside the data directory for the backups.
class AutoTest : public ::testing::Test {
 protected:
  AutoTest() {
    fs::create_directories(data());
    fs::create_directories(folder());
    testing::WriteFile(data() / "settings.json", "{}");
    database_ = std::move(db::Connect((data() / "node.db").string()).value());
    // The source lambda reads database_ on each run, so the database must be connected first. A
    // work factor of 10 keeps the scrypt sealing of key files fast.
    runner_ = std::make_unique<Auto>(
        data().string(),
        [this] {
          return Source{.DataDir = data().string(),
                        .DB = database_.get(),
                        .UploadsDir = "",
                        .EncryptionKey = "",
                        .DeviceKeyPath = ""};
        },
        AutoOptions{.now = [this] { return now_; }, .tick = hours(1), .keyWorkFactor = 10});
  }
  fs::path data() const { return dir_ / "data"; }
  fs::path folder() const { return dir_ / "backups"; }
  // Automatic backup names carry their time, so sorting them puts them in time order.
  std::vector<std::string> names(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder())) {
      std::string n = e.path().filename().string();
      if (n.starts_with(prefix)) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<db::Database> database_;
  Time now_ = at("2026-03-01T10:00:00Z");
  // Declared after database_, so the runner is destroyed before the database that its source
  // points at.
  std::unique_ptr<Auto> runner_;
};

// A run counts as failed when LastAttempt is later than LastSuccess. In the 59-minute case, the
// attempt at t+2h came after the success at t, so the next run is t+2h plus one hour, t+3h. When
// switched off, or when a run is due, NextRun returns `now` itself.
TEST(AutoConfig, WhenARunIsDue) {
  const Time t = at("2026-03-01T10:00:00Z");
  struct Case {
    const char* name;
    AutoConfig c;
    Time now;
    bool due;
    Time next;
  } cases[] = {
      {"switched off", {.Enabled = false}, t, false, t},
      {"never ran", {.Enabled = true}, t, true, t},
      {"23h after a success",
       {.Enabled = true, .LastAttempt = t, .LastSuccess = t},
       t + hours(23),
       false,
       t + hours(24)},
      {"24h after a success",
       {.Enabled = true, .LastAttempt = t, .LastSuccess = t},
       t + hours(24),
       true,
       t + hours(24)},
      {"59 min after a failure",
       {.Enabled = true, .LastAttempt = t + hours(2), .LastSuccess = t},
       t + hours(2) + std::chrono::minutes(59),
       false,
       t + hours(3)},
      {"an hour after a failure",
       {.Enabled = true, .LastAttempt = t + hours(2), .LastSuccess = t},
       t + hours(3),
       true,
       t + hours(3)},
      {"failed, never succeeded", {.Enabled = true, .LastAttempt = t}, t + hours(1), true, t + hours(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.c.Due(c.now), c.due);
    EXPECT_EQ(c.c.NextRun(c.now), c.next);
  }
}

TEST(AutoConfig, FileFormRoundTripsAndWritesTheZeroTime) {
  AutoConfig c{.Enabled = true, .Dir = "/b", .Keep = 3, .Recipient = "age1x", .KeyFile = "/b/k.age"};
  std::string json = AutoConfigJSON(c);
  // The zero time is written for an attempt that never happened, as a top-level member indented by
  // two spaces.
  EXPECT_NE(json.find("\n  \"lastAttempt\": \"0001-01-01T00:00:00Z\""), std::string::npos) << json;
  // An empty last file and a zero byte count are left out of the text entirely.
  EXPECT_EQ(json.find("lastFile"), std::string::npos);
  EXPECT_EQ(json.find("lastBytes"), std::string::npos);
  // The half second checks that fractions of a second survive the round trip.
  c.LastSuccess = at("2026-03-01T10:00:00.5Z");
  c.LastBytes = 42;
  c.LastVerification = Verification{.At = c.LastSuccess, .File = "/b/f", .Ok = true, .Files = 2, .Bytes = 9};
  auto back = ParseAutoConfig(AutoConfigJSON(c));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->LastAttempt, Time{});
  EXPECT_EQ(back->LastSuccess, c.LastSuccess);
  EXPECT_EQ(back->LastBytes, 42);
  ASSERT_TRUE(back->LastVerification);
  EXPECT_EQ(back->LastVerification->Files, 2);
  EXPECT_FALSE(ParseAutoConfig("{not json"));
}

// Each refusal must leave no trace: the backups folder stays empty and no settings file is
// written. The cases are a nine-character passphrase, a relative path, a folder that does not
// exist, and the data directory reached directly, through a subfolder and through a symbolic link.
TEST_F(AutoTest, EnableRefusals) {
  fs::create_directories(data() / "sub");
  fs::create_symlink(data(), dir_ / "link-to-data");
  struct Case {
    std::string folder;
    std::string passphrase;
    std::string error;
  } cases[] = {
      {folder().string(), "九个字九个字九个字", "passphrase must be at least 10 characters"},
      {"backups", kPassphrase, "要填完整路径(以 / 开头,Windows 上是 C:\\ 这样)"},
      {(dir_ / "missing").string(), kPassphrase, "这个文件夹不存在,先建好它"},
      {data().string(), kPassphrase, "不能放在数据目录里面 —— 那样硬盘坏了备份也一起没了"},
      {(data() / "sub").string(), kPassphrase, "不能放在数据目录里面 —— 那样硬盘坏了备份也一起没了"},
      {(dir_ / "link-to-data").string(), kPassphrase, "不能放在数据目录里面 —— 那样硬盘坏了备份也一起没了"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto r = runner_->Enable(Context::Background(), c.folder, 3, c.passphrase);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_TRUE(fs::is_empty(folder()));
  EXPECT_FALSE(fs::exists(data() / kAutoConfigFile));
}

TEST_F(AutoTest, EnableWritesAKeyFileAndAFirstBackupThatOpensWithIt) {
  fs::create_symlink(folder(), dir_ / "via-link");
  // Goes through a symbolic link with keep 0, so the stored folder should be the resolved path and
  // the keep count 14.
  auto c = runner_->Enable(Context::Background(), (dir_ / "via-link").string(), 0, kPassphrase);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(c->Enabled);
  EXPECT_EQ(c->Dir, fs::canonical(folder()).string());
  EXPECT_EQ(c->Keep, kDefaultKeep);
  EXPECT_TRUE(c->Recipient.starts_with("age1"));
  EXPECT_EQ(c->LastError, "");
  EXPECT_EQ(c->LastAttempt, now_);
  EXPECT_EQ(c->LastSuccess, now_);
  ASSERT_EQ(names("tarnwick-backup-key-").size(), 1u);
  ASSERT_EQ(names(kAutoPrefix).size(), 1u);
  EXPECT_EQ(c->KeyFile, c->Dir + "/" + names("tarnwick-backup-key-")[0]);
  EXPECT_EQ(c->LastFile, c->Dir + "/" + names(kAutoPrefix)[0]);
  EXPECT_EQ(c->LastBytes, static_cast<int64_t>(fs::file_size(c->LastFile)));
  // The key file must be readable and writable by its owner only.
  EXPECT_EQ(fs::status(c->KeyFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Read back at once, with the key that exists only during the switch-on.
  ASSERT_TRUE(c->LastVerification);
  EXPECT_TRUE(c->LastVerification->Ok) << c->LastVerification->Error;
  EXPECT_GE(c->LastVerification->Files, 2);

  // The passphrase alone does not open it; with the key file beside it, it does.
  ScryptIdentity byPassphrase(kPassphrase);
  auto in = FileReader::Open(c->LastFile);
  ASSERT_TRUE(in);
  // The archive is sealed only to the X25519 key, so the passphrase identity alone matches no
  // recipient.
  EXPECT_TRUE(Is(Decrypt(**in, {&byPassphrase}).error(), ErrNoIdentityMatch));
  // Given the folder, IdentitiesFor also unseals the key file found there; the second of the two
  // identities opens the backup.
  auto ids = IdentitiesFor(kPassphrase, {c->Dir});
  ASSERT_EQ(ids.size(), 2u);
  in = FileReader::Open(c->LastFile);
  ASSERT_TRUE(in);
  EXPECT_TRUE(Decrypt(**in, {ids[1].get()}));

  // The stored settings are what was answered; the keep count is bounded.
  EXPECT_EQ(AutoConfigJSON(runner_->Config().value()), AutoConfigJSON(*c));
  // Switching on again with 1000 clamps the keep count to 365 and makes a second key file beside
  // the first.
  c = runner_->Enable(Context::Background(), folder().string(), 1000, kPassphrase);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Keep, kMaxKeep);
  EXPECT_EQ(names("tarnwick-backup-key-").size(), 2u);  // the earlier key stays for earlier backups
  // Unlike Enable, SetKeep refuses out-of-range counts instead of clamping them.
  for (int keep : {0, 366}) EXPECT_EQ(runner_->SetKeep(keep).error().message(), "保留份数要在 1 到 365 之间");
  EXPECT_EQ(runner_->SetKeep(7)->Keep, 7);
  auto off = runner_->Disable();
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->Enabled);
  EXPECT_EQ(off->Keep, 7);
  EXPECT_EQ(off->Recipient, c->Recipient);
}

// Enable makes one backup and four older ones are added by hand, with keep 3. The run 25 hours
// later is due and adds a sixth backup. Pruning must then remove the three oldest and leave alone
// the hand-made file, the partial file and the folder that share the naming pattern.
TEST_F(AutoTest, PruningKeepsTheNewestAutomaticBackupsOnly) {
  ASSERT_TRUE(runner_->Enable(Context::Background(), folder().string(), 3, kPassphrase));
  for (const char* old : {"20250101-010000", "20250102-010000", "20250103-010000", "20250104-010000"}) {
    testing::WriteFile(folder() / (std::string(kAutoPrefix) + old + kBackupSuffix), "old");
  }
  const std::vector<std::string> others = {"tarnwick-20250101-0100.twbackup",  // made by hand
                                           "tarnwick-auto-20250101-000000.twbackup.partial"};
  for (const std::string& n : others) testing::WriteFile(folder() / n, "x");
  fs::create_directories(folder() / (std::string(kAutoPrefix) + "19990101-000000" + kBackupSuffix));

  // 25 hours is more than the 24 hours that must pass after a success.
  now_ += hours(25);
  runner_->RunIfDue(Context::Background(), now_);
  auto left = names(kAutoPrefix);
  ASSERT_EQ(left.size(), 5u) << ::testing::PrintToString(left);  // three, a partial file, a folder
  EXPECT_EQ(left[0], "tarnwick-auto-19990101-000000.twbackup");
  EXPECT_EQ(left[1], "tarnwick-auto-20250101-000000.twbackup.partial");
  EXPECT_EQ(left[2], "tarnwick-auto-20250104-010000.twbackup");
  EXPECT_TRUE(fs::exists(folder() / others[0]));
}

TEST_F(AutoTest, AFailedRunIsRecordedAndRetriedAnHourLater) {
  auto on = runner_->Enable(Context::Background(), folder().string(), 3, kPassphrase);
  ASSERT_TRUE(on);
  const Time success = now_;
  // Renaming the folder away makes the next run fail, as if its disk were unplugged.
  fs::rename(folder(), dir_ / "unplugged");

  now_ += hours(24);
  AutoConfig failed = runner_->RunNow(Context::Background());
  EXPECT_EQ(failed.LastError, "找不到备份文件夹(外接硬盘没插?)");
  EXPECT_EQ(failed.LastAttempt, now_);
  EXPECT_EQ(failed.LastSuccess, success);
  // A failure leaves LastSuccess and LastFile pointing at the last good backup.
  EXPECT_EQ(failed.LastFile, on->LastFile);
  EXPECT_EQ(failed.NextRun(now_), now_ + hours(1));
  EXPECT_FALSE(failed.Due(now_ + std::chrono::minutes(59)));

  // Back, but it cannot take a file: the partial file is gone too.
  fs::rename(dir_ / "unplugged", folder());
  now_ += hours(1);
  runner_->RunIfDue(
      [] {
        // The context is cancelled before the run starts; a run is due because an hour has passed
        // since the failure.
        auto [ctx, cancel] = Context::WithCancel(Context::Background());
        cancel();
        return ctx;
      }(),
      now_);
  AutoConfig cancelled = runner_->Config().value();
  EXPECT_EQ(cancelled.LastAttempt, now_);
  EXPECT_NE(cancelled.LastError, "");
  // The count of 1 also shows that the cancelled run left no partial file, since partial names
  // share the prefix.
  EXPECT_EQ(names(kAutoPrefix).size(), 1u);

  now_ += hours(1);
  // RunNow does not wait for the run to be due.
  AutoConfig ok = runner_->RunNow(Context::Background());
  EXPECT_EQ(ok.LastError, "");
  EXPECT_EQ(ok.LastSuccess, now_);
  EXPECT_EQ(names(kAutoPrefix).size(), 2u);
}

TEST_F(AutoTest, VerifyingTheLastBackupNeedsThePassphrase) {
  // Before the first switch-on there is no backup to read, so this fails.
  EXPECT_FALSE(runner_->VerifyLast(Context::Background(), kPassphrase));  // nothing to check yet
  auto on = runner_->Enable(Context::Background(), folder().string(), 3, kPassphrase);
  ASSERT_TRUE(on);
  EXPECT_TRUE(Is(runner_->VerifyLast(Context::Background(), "not the passphrase").error(), ErrWrongPassphrase));

  now_ += hours(1);
  auto good = runner_->VerifyLast(Context::Background(), kPassphrase);
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_TRUE(good->LastVerification->Ok);
  // The verification time comes from the runner's clock, not from the time of the backup.
  EXPECT_EQ(good->LastVerification->At, now_);

  // A backup damaged on its disk is reported, not passed.
  std::string bytes = ReadWholeFile(on->LastFile).value();
  // Flipping one bit in the middle must make the read-back fail. The failure is recorded in
  // LastVerification rather than returned as an error.
  bytes[bytes.size() / 2] ^= 1;
  testing::WriteFile(on->LastFile, bytes);
  auto bad = runner_->VerifyLast(Context::Background(), kPassphrase);
  ASSERT_TRUE(bad) << bad.error().message();
  EXPECT_FALSE(bad->LastVerification->Ok);
  EXPECT_NE(bad->LastVerification->Error, "");
  // Verification works in a scratch folder inside the data directory and must remove it even when
  // it fails.
  for (const auto& e : fs::directory_iterator(data())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tw-backup-")) << "scratch folder left behind";
  }
}

TEST(SuggestFolders, RemovableDisksThenHomeFolders) {
  testing::TempDir dir;
  const fs::path home = dir / "home";
  for (const char* d : {"Documents", "Dropbox", "坚果云"}) fs::create_directories(home / d);
  // Mount points as the table writes them; only existing folders are suggested.
  const std::string disk = (dir / "disk").string();
  fs::create_directories(disk);
  testing::WriteFile(dir / "mounts",
                     "/dev/sda1 / ext4 rw 0 0\n"
                     "/dev/sdb1 /media/ana/USB\\040DISK vfat rw 0 0\n"
                     "/dev/sdc1 /mnt/gone ext4 rw 0 0\n"
                     "/dev/sdd1 /media/bob/Other ext4 rw 0 0\n"
                     "proc /proc proc rw 0 0\n");
  // The table's \040 escape becomes a space, and only this user's removable disks and entries
  // under /mnt are kept. RemovableMounts does not check that the folders exist, so the missing
  // /mnt entry is listed.
  EXPECT_EQ(RemovableMounts(ReadWholeFile((dir / "mounts").string()).value(), "ana"),
            (std::vector<std::string>{"/media/ana/USB DISK", "/mnt/gone"}));
  // This mount point is neither a removable disk nor under /mnt, so no mount is suggested and only
  // the home folders remain, the cloud folders before Documents.
  testing::WriteFile(dir / "mounts", "/dev/sdb1 " + disk + " ext4 rw 0 0\n");
  auto got = SuggestFolders({.mounts = (dir / "mounts").string(), .user = "ana", .home = home.string()});
  EXPECT_EQ(got, (std::vector<std::string>{(home / "Dropbox").string(), (home / "坚果云").string(),
                                           (home / "Documents").string()}));
}

}  // namespace
}  // namespace tw::backup
