// Backups against the real node binary: the download, `node backup create|restore` with
// their messages, and what a restored node serves. Backups are opened with Debian's age
// and tar as well as by the node itself.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/time.hpp"

#include "backup/age.hpp"
#include "backup/age_scrypt.hpp"
#include "backup/age_x25519.hpp"
#include "backup/restore.hpp"
#include "testing/node.hpp"
#include "testing/terminal.hpp"
#include "testing/tmpfs.hpp"

namespace tw::node {
namespace {

namespace fs = std::filesystem;
using testing::Browser;
using testing::HttpResponse;
using testing::Process;
using testing::ReadFile;
using testing::RunningNode;
using testing::WriteFile;
using Json = nlohmann::json;

// Long enough for the minimum length that create and the routes demand.
constexpr const char* kPassphrase = "a long enough passphrase";

// status is whatever Process::Wait returned; out and err hold the command's standard output and
// error.
struct CommandRun {
  std::optional<int> status;
  std::string out, err;
};

// `node backup ...` on the data directory of `node`, with `env` added; `input` is typed
// on standard input through a shell pipe when given.
CommandRun command(const RunningNode& node, const std::vector<std::string>& args,
                   std::map<std::string, std::string> env = {},
                   const std::optional<std::string>& input = std::nullopt) {
  // emplace keeps any value the caller already set, so a test can still override these two.
  env.emplace("NODE_DATA_DIR", node.dataDir());
  env.emplace("JWT_SECRET", RunningNode::kJWTSecret);
  std::vector<std::string> argv = {"backup"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::unique_ptr<Process> p;
  if (input) {
    // The answer travels in ANSWER and is printed with '%s', so the shell never interprets it;
    // "$@" runs the node binary with the backup arguments, whose standard input is then the pipe,
    // not a terminal. With shArgs "-c", line, "sh", binary, "backup", "restore", file, $0 is "sh"
    // and $@ starts at the binary.
    std::string line = "printf '%s' \"$ANSWER\" | \"$@\"";
    env["ANSWER"] = *input;
    std::vector<std::string> shArgs = {"-c", line, "sh", testing::NodeBinary()};
    shArgs.insert(shArgs.end(), argv.begin(), argv.end());
    p = std::make_unique<Process>("/bin/sh", shArgs, env, node.dir().str());
  } else {
    p = std::make_unique<Process>(testing::NodeBinary(), argv, env, node.dir().str());
  }
  // Closing stdin gives a command that reads it end of input instead of a hang, and without input
  // it leaves the command no terminal.
  p->CloseStdin();
  CommandRun r;
  r.status = p->Wait(std::chrono::seconds(120));
  r.out = p->Stdout();
  r.err = p->Stderr();
  return r;
}

// The names in a backup file, as Debian's age and tar see them.
std::vector<std::string> listWithAgeAndTar(const fs::path& file) {
  // age asks for a passphrase on a terminal, so it runs under RunInTerminal, which answers the
  // prompt; the decrypted archive is written beside the backup as .tar.
  fs::path tar = file.string() + ".tar";
  auto opened =
      testing::RunInTerminal("age", {"-d", "-o", tar.string(), file.string()}, {{"Enter passphrase", kPassphrase}});
  EXPECT_EQ(opened.status, 0) << opened.output;
  Process list(testing::FindInPath("tar"), {"-tf", tar.string()}, {});
  EXPECT_EQ(list.Wait(), 0) << list.Stderr();
  std::vector<std::string> names;
  std::istringstream in(list.Stdout());
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

class BackupTest : public ::testing::Test {
 protected:
  // Each test gets its own running node with an admin signed in, plus one upload under the data
  // directory so backups have an attachment to carry.
  BackupTest() : admin_(testing::RegisterAdmin(node_)) {
    fs::create_directories(fs::path(node_.dataDir()) / "uploads" / "ab");
    WriteFile(fs::path(node_.dataDir()) / "uploads" / "ab" / "abcdef", "attachment bytes");
  }
  // Files named here land in the data directory's parent, which restore also uses for staging.
  fs::path path(const std::string& name) const { return node_.dir() / name; }

  RunningNode node_;
  Browser admin_;
};

TEST_F(BackupTest, DownloadOpensWithAgeAndTar) {
  // The download route seals the archive with the passphrase in the request body and returns it
  // whole.
  HttpResponse r = admin_.Post("/api/backup", Json{{"passphrase", kPassphrase}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r.Header("Cache-Control"), "no-store");
  EXPECT_TRUE(std::regex_match(r.Header("Content-Disposition"),
                               std::regex(R"(attachment; filename="tarnwick-\d{8}-\d{4}\.twbackup")")))
      << r.Header("Content-Disposition");
  WriteFile(path("download.twbackup"), r.body);
  auto names = listWithAgeAndTar(path("download.twbackup"));
  // The archive lists manifest.json first and node.db second; the other checks only ask for
  // presence or absence.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "manifest.json");
  EXPECT_EQ(names[1], "node.db");
  EXPECT_TRUE(contains(names, "uploads/ab/abcdef"));
  EXPECT_TRUE(contains(names, "encryption_key"));
  // The JWT secret and the lock file are not archived.
  EXPECT_FALSE(contains(names, "jwt_secret"));
  EXPECT_FALSE(contains(names, "node.lock"));
  // The log has the totals the archive's manifest cannot.
  EXPECT_TRUE(node_.process().WaitForOutput("downloaded", std::chrono::seconds(5)));
  EXPECT_TRUE(
      std::regex_search(node_.process().Stderr(), std::regex(R"(backup: [1-9]\d* files, [1-9]\d* bytes, downloaded)")));
}

// The 403 case checks only the status; the nine-character passphrase is refused though it is 27
// bytes, since length counts characters.
TEST_F(BackupTest, DownloadRefusals) {
  testing::AddUser(admin_, "bob");
  Browser bob = testing::SignIn(node_, "bob");
  struct Case {
    Browser* who;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {&bob, Json{{"passphrase", kPassphrase}}.dump(), 403, ""},
      {&admin_, "{", 400, "invalid request"},
      {&admin_, R"({"passphrase": 12345678901})", 400, "invalid request"},
      {&admin_, R"({"passphrase": "九个字九个字九个字"})", 400, "口令至少 10 个字"},
      {&admin_, "{}", 400, "口令至少 10 个字"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    HttpResponse r = c.who->Post("/api/backup", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Json::parse(r.body, nullptr, false).value("error", ""), c.error) << r.body;
    }
  }
}

// A backup restored over newer data: the node then serves the accounts of the backup,
// and sessions of the newer data are not honoured.
TEST_F(BackupTest, CreateThenRestoreAnOlderState) {
  // The passphrase comes from the environment here, so no terminal is needed.
  const std::map<std::string, std::string> pass = {{"TW_BACKUP_PASSPHRASE", kPassphrase}};
  CommandRun created = command(node_, {"create", path("old.twbackup").string()}, pass);
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_TRUE(std::regex_search(created.out, std::regex(R"(已备份到 .*old\.twbackup\(\d+ 个文件,\d+\.\d MB\))")))
      << created.out;
  EXPECT_NE(created.out.find("口令丢了这个文件就打不开"), std::string::npos);
  // The .partial file is gone after success and the backup keeps mode 0600 under its final name.
  EXPECT_FALSE(fs::exists(path("old.twbackup.partial")));
  EXPECT_EQ(testing::FileMode(path("old.twbackup")), 0600u);

  // Newer data: another account, and a changed password.
  testing::AddUser(admin_, "bob");
  ASSERT_EQ(admin_.Post("/api/auth/password", R"({"currentPassword":"admin-password","newPassword":"newer-password"})")
                .status,
            204);
  // This session, opened with the new password, must be rejected once the older state is restored.
  Browser newer(node_.url());
  ASSERT_EQ(newer.Post("/api/auth/login", R"({"username":"admin","password":"newer-password"})").status, 200);

  // Refused while the node runs, before the file is even opened.
  CommandRun refused = command(node_, {"restore", path("missing.twbackup").string()}, {{"TW_BACKUP_YES", "1"}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("节点正在运行(" + node_.url() + ")"), std::string::npos) << refused.err;

  node_.Stop();
  auto env = pass;
  env["TW_BACKUP_YES"] = "1";
  // TW_BACKUP_YES=1 answers the confirmation, so no input is piped.
  CommandRun restored = command(node_, {"restore", path("old.twbackup").string()}, env);
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("解密并检查中…"), std::string::npos);
  EXPECT_NE(restored.out.find("恢复好了。原来的数据在 " + node_.dataDir() + "/before-restore-"), std::string::npos)
      << restored.out;
  EXPECT_NE(restored.out.find("同一个设备身份"), std::string::npos);
  EXPECT_EQ(ReadFile(fs::path(node_.dataDir()) / "uploads" / "ab" / "abcdef"), "attachment bytes");
  // The restored storage settings point at this data directory's uploads folder.
  EXPECT_EQ(Json::parse(ReadFile(fs::path(node_.dataDir()) / "storage_settings.json")),
            Json({{"localPath", node_.dataDir() + "/uploads"}}));
  // The staging folder is gone.
  for (const auto& e : fs::directory_iterator(node_.dir().path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tw-restore-")) << e.path();
  }

  node_.Start();
  // After restart the newer session is rejected, the newer password and the later account fail,
  // and only the backed-up password works.
  EXPECT_EQ(newer.Get("/api/auth/me").status, 401);
  Browser again(node_.url());
  EXPECT_EQ(again.Post("/api/auth/login", R"({"username":"admin","password":"newer-password"})").status, 401);
  EXPECT_EQ(again.Post("/api/auth/login", R"({"username":"bob","password":"pw-bob-123"})").status, 401);
  ASSERT_EQ(again.Post("/api/auth/login", R"({"username":"admin","password":"admin-password"})").status, 200);
  EXPECT_EQ(again.Get("/api/auth/me").status, 200);
}

TEST_F(BackupTest, CommandRefusalsLeaveEverythingAsItWas) {
  const std::map<std::string, std::string> pass = {{"TW_BACKUP_PASSPHRASE", kPassphrase}};
  ASSERT_EQ(command(node_, {"create", path("b.twbackup").string()}, pass).status, 0);
  node_.Stop();
  const std::string before = ReadFile(fs::path(node_.dataDir()) / "encryption_key");

  // Wrong invocations exit with 2 and print the usage text; "verify-nothing" is no known
  // subcommand.
  CommandRun bare = command(node_, {});
  EXPECT_EQ(bare.status, 2);
  EXPECT_TRUE(bare.out.starts_with("用法:\n  node backup create [文件名]")) << bare.out;
  EXPECT_TRUE(bare.out.ends_with("  age -d 备份文件 | tar -x\n"));
  EXPECT_EQ(command(node_, {"restore", "a", "b"}).status, 2);
  EXPECT_EQ(command(node_, {"restore"}).status, 2);
  EXPECT_EQ(command(node_, {"verify-nothing"}).status, 2);

  // No passphrase in the environment and stdin closed: there is no terminal to prompt on, so exit
  // 1 with exactly that message.
  CommandRun noTerminal = command(node_, {"create", path("c.twbackup").string()});
  EXPECT_EQ(noTerminal.status, 1);
  EXPECT_EQ(noTerminal.err, "没有终端可以输入口令;请设置 TW_BACKUP_PASSPHRASE\n");

  // A leftover .partial is refused by O_EXCL, its content kept, and no final file appears.
  WriteFile(path("d.twbackup.partial"), "someone else's");
  CommandRun exists = command(node_, {"create", path("d.twbackup").string()}, pass);
  EXPECT_EQ(exists.status, 1);
  EXPECT_TRUE(exists.err.starts_with("create " + path("d.twbackup.partial").string() + ": ")) << exists.err;
  EXPECT_EQ(ReadFile(path("d.twbackup.partial")), "someone else's");
  EXPECT_FALSE(fs::exists(path("d.twbackup")));

  // Each case runs restore and must end with status 1: "yes" is not "y", a TW_BACKUP_YES other
  // than "1" falls back to the empty piped answer, and a wrong passphrase fails before the
  // question is asked.
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<std::string> answer;
    std::string out, err;
  } cases[] = {
      {"answered n", pass, "n\n", "没有恢复。\n", ""},
      {"answered yes", pass, "yes\n", "没有恢复。\n", ""},
      {"TW_BACKUP_YES not 1",
       {{"TW_BACKUP_PASSPHRASE", kPassphrase}, {"TW_BACKUP_YES", "yes"}},
       "",
       "没有恢复。\n",
       ""},
      {"wrong passphrase",
       {{"TW_BACKUP_PASSPHRASE", "not the passphrase"}, {"TW_BACKUP_YES", "1"}},
       std::nullopt,
       "",
       "恢复失败,这台机器上的数据没有动: wrong passphrase, or the file is damaged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommandRun r = command(node_, {"restore", path("b.twbackup").string()}, c.env, c.answer);
    EXPECT_EQ(r.status, 1);
    // Only the tail of stdout is compared, since the backup time and data directory printed before
    // the question vary.
    EXPECT_TRUE(r.out.ends_with(c.out)) << r.out;
    EXPECT_EQ(r.err, c.err);
    if (c.err.empty()) {
      EXPECT_NE(r.out.find("继续吗?[y/N] "), std::string::npos);
    }
  }
  // Nothing was set aside and the encryption key is unchanged, so none of the refusals moved data.
  for (const auto& e : fs::directory_iterator(node_.dataDir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("before-restore-")) << e.path();
  }
  EXPECT_EQ(ReadFile(fs::path(node_.dataDir()) / "encryption_key"), before);
}

TEST_F(BackupTest, VerifyReadsEverythingAndInstallsNothing) {
  // TMPDIR points at the node folder so the check below can see that the verify scratch folder was
  // removed.
  const std::map<std::string, std::string> pass = {{"TW_BACKUP_PASSPHRASE", kPassphrase},
                                                   {"TMPDIR", node_.dir().str()}};
  ASSERT_EQ(command(node_, {"create", path("v.twbackup").string()}, pass).status, 0);
  std::string file = ReadFile(path("v.twbackup"));
  // Two damaged copies: one without its last byte, one with a single bit of the middle byte
  // flipped.
  WriteFile(path("cut.twbackup"), file.substr(0, file.size() - 1));
  std::string flipped = file;
  flipped[flipped.size() / 2] ^= 0x20;
  WriteFile(path("flipped.twbackup"), flipped);

  CommandRun ok = command(node_, {"verify", path("v.twbackup").string()}, pass);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(std::regex_search(ok.out, std::regex(R"(备份完好:备份时间 .*,[1-9]\d* 个文件,\d+\.\d MB)"))) << ok.out;
  for (const char* bad : {"cut.twbackup", "flipped.twbackup"}) {
    SCOPED_TRACE(bad);
    CommandRun r = command(node_, {"verify", path(bad).string()}, pass);
    EXPECT_EQ(r.status, 1);
    // Both damages surface as the same wrong-passphrase-or-damaged error.
    EXPECT_TRUE(r.err.starts_with("这个备份有问题: wrong passphrase, or the file is damaged")) << r.err;
  }
  for (const auto& e : fs::directory_iterator(node_.dir().path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tw-verify-")) << e.path();
  }
  // Verify sets nothing aside in the data directory.
  for (const auto& e : fs::directory_iterator(node_.dataDir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("before-restore-")) << e.path();
  }
}

TEST_F(BackupTest, PassphraseFromTheTerminalIsAskedTwiceWithoutEcho) {
  node_.Stop();
  // TW_BACKUP_PASSPHRASE= sets the variable empty, which counts as unset, so create prompts twice
  // on the terminal.
  auto run = [&](const std::string& file, const std::string& second) {
    return testing::RunInTerminal("env",
                                  {"NODE_DATA_DIR=" + node_.dataDir(), "TW_BACKUP_PASSPHRASE=", testing::NodeBinary(),
                                   "backup", "create", path(file).string()},
                                  {{"备份口令: ", kPassphrase}, {"再输一次: ", second}});
  };
  auto ok = run("t.twbackup", kPassphrase);
  EXPECT_EQ(ok.status, 0) << ok.output;
  // Echo was off, so the passphrase never appears in the terminal's output.
  EXPECT_EQ(ok.output.find(kPassphrase), std::string::npos) << ok.output;
  EXPECT_TRUE(contains(listWithAgeAndTar(path("t.twbackup")), "node.db"));

  auto differs = run("u.twbackup", "something else entirely");
  EXPECT_EQ(differs.status, 1);
  EXPECT_NE(differs.output.find("两次输入不一样"), std::string::npos) << differs.output;
  // On a mismatch no file is made, since the passphrase is read before the file is created.
  EXPECT_FALSE(fs::exists(path("u.twbackup")));
}

// An automatic backup (sealed to an X25519 key) restores only beside its key file.
TEST_F(BackupTest, AutomaticBackupNeedsItsKeyFile) {
  const std::map<std::string, std::string> pass = {{"TW_BACKUP_PASSPHRASE", kPassphrase}};
  ASSERT_EQ(command(node_, {"create", path("p.twbackup").string()}, pass).status, 0);
  node_.Stop();

  // The same archive sealed to a key, the way automatic backups are.
  auto key = backup::X25519Identity::Generate();
  ASSERT_TRUE(key);
  fs::create_directories(path("auto"));
  {
    // The passphrase-sealed archive is decrypted and re-encrypted to the new key's public half in
    // 64 KiB pieces; an empty piece marks the end.
    backup::ScryptIdentity byPassphrase(kPassphrase);
    auto in = backup::FileReader::Open(path("p.twbackup").string());
    ASSERT_TRUE(in);
    auto plain = backup::Decrypt(**in, {&byPassphrase});
    ASSERT_TRUE(plain);
    std::string sealed;
    auto w = backup::Encrypt(
        [&](std::string_view b) -> Result<> {
          sealed += b;
          return Ok();
        },
        {&key->Public()});
    ASSERT_TRUE(w);
    for (;;) {
      auto piece = (*plain)->Read(1 << 16);
      ASSERT_TRUE(piece);
      if (piece->empty()) break;
      ASSERT_TRUE((*w)->Write(*piece));
    }
    ASSERT_TRUE((*w)->Close());
    WriteFile(path("auto") / "tarnwick-20250101-0300.twbackup", sealed);
  }
  auto env = pass;
  env["TW_BACKUP_YES"] = "1";
  // Without a key file beside it, restore gives the key-file message instead of a wrong-passphrase
  // error.
  CommandRun without = command(node_, {"restore", (path("auto") / "tarnwick-20250101-0300.twbackup").string()}, env);
  EXPECT_EQ(without.status, 1);
  EXPECT_TRUE(without.err.starts_with(
      "这是一份自动备份,要和它的钥匙文件(tarnwick-backup-key-….age)放在同一个文件夹里才能打开," +
      path("auto").string() + " 里没有。\n"))
      << without.err;

  std::string keyFile;
  {
    // The key file holds the identity string and a newline, sealed with the passphrase, under the
    // tarnwick-backup-key- prefix the message names.
    backup::ScryptRecipient to(kPassphrase, 12);
    auto w = backup::Encrypt(
        [&](std::string_view b) -> Result<> {
          keyFile += b;
          return Ok();
        },
        {&to});
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->Write(std::string(key->String().view()) + "\n"));
    ASSERT_TRUE((*w)->Close());
  }
  WriteFile(path("auto") / "tarnwick-backup-key-0a1b2c3d.age", keyFile);
  CommandRun with = command(node_, {"restore", (path("auto") / "tarnwick-20250101-0300.twbackup").string()}, env);
  // With the key file beside it, the same passphrase opens the backup and restore succeeds.
  EXPECT_EQ(with.status, 0) << with.err;
}

// Automatic backups through the routes: switched on into a folder outside the data
// directory, opened with Debian's age and the identity the passphrase unseals from the
// key file, pruned to the keep count, and a folder that takes no file reported as such.
TEST_F(BackupTest, AutomaticBackupsIntoAFolder) {
  // Defaults while off: disabled, keep 14, no next run.
  Json off = Json::parse(admin_.Get("/api/backup/auto").body);
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["keep"], 14);
  EXPECT_FALSE(off.contains("nextRun"));
  EXPECT_TRUE(off["suggestions"].is_array());

  fs::create_directories(path("disk"));
  // A 16 MB tmpfs over the folder lets the test remount it read-only later; without permission to
  // mount, the test is skipped.
  testing::ScopedTmpfs disk(path("disk").string(), "16m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs: " << disk.error();
  HttpResponse on = admin_.Post("/api/backup/auto",
                                Json{{"dir", path("disk").string()}, {"keep", 2}, {"passphrase", kPassphrase}}.dump());
  ASSERT_EQ(on.status, 200) << on.body;
  Json st = Json::parse(on.body);
  EXPECT_EQ(st["enabled"], true);
  EXPECT_EQ(st["keep"], 2);
  // Switching on makes a first backup at once: the attempt is the success, verification passed,
  // and the next run is 24 hours later.
  EXPECT_EQ(st["lastAttempt"], st["lastSuccess"]);
  EXPECT_FALSE(st.contains("lastError"));
  EXPECT_EQ(st["verification"]["ok"], true);
  ASSERT_EQ(st["nextRun"],
            FormatTime(ParseTime(st["lastSuccess"].get<std::string>()).value() + std::chrono::hours(24)));
  const std::string keyFile = st["keyFile"], first = st["lastFile"];

  // The identity, as a person gets it: the key file opened with the passphrase.
  auto key = testing::RunInTerminal("age", {"-d", "-o", path("identity.txt").string(), keyFile},
                                    {{"Enter passphrase", kPassphrase}});
  ASSERT_EQ(key.status, 0) << key.output;
  EXPECT_TRUE(ReadFile(path("identity.txt")).starts_with("AGE-SECRET-KEY-1"));
  // The identity then opens the first backup with age directly, with no passphrase involved.
  Process open(testing::FindInPath("age"),
               {"-d", "-i", path("identity.txt").string(), "-o", path("auto.tar").string(), first}, {});
  ASSERT_EQ(open.Wait(), 0) << open.Stderr();
  Process list(testing::FindInPath("tar"), {"-tf", path("auto.tar").string()}, {});
  ASSERT_EQ(list.Wait(), 0) << list.Stderr();
  EXPECT_TRUE(list.Stdout().starts_with("manifest.json\nnode.db\n")) << list.Stdout();

  // Two older automatic backups and one made by hand: after the run, the two newest
  // automatic ones and the hand-made one are left.
  for (const char* n : {"tarnwick-auto-20200101-000000.twbackup", "tarnwick-auto-20200102-000000.twbackup",
                        "tarnwick-20200101-0000.twbackup"}) {
    WriteFile(path("disk") / n, "old");
  }
  // The names carry the second of the run: make room for the next one within it.
  const fs::path firstKept = path("disk") / "tarnwick-auto-20210101-000000.twbackup";
  fs::rename(first, firstKept);
  HttpResponse ran = admin_.Post("/api/backup/auto/run");
  ASSERT_EQ(ran.status, 200) << ran.body;
  st = Json::parse(ran.body);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(path("disk"))) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // Sorted, what is left is the hand-made backup, the renamed first one, the new one and the key
  // file; only automatic backups beyond the keep count were removed.
  ASSERT_EQ(left.size(), 4u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0], "tarnwick-20200101-0000.twbackup");
  EXPECT_EQ(path("disk") / left[1], firstKept);
  EXPECT_EQ(path("disk") / left[2], fs::path(st["lastFile"].get<std::string>()));
  EXPECT_TRUE(left[3].starts_with("tarnwick-backup-key-"));
  EXPECT_EQ(st["lastBytes"], fs::file_size(st["lastFile"].get<std::string>()));

  // A disk that turned read-only: the run fails, says why, and claims no success.
  ASSERT_EQ(::mount("tmpfs", path("disk").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
  Json failed = Json::parse(admin_.Post("/api/backup/auto/run").body);
  EXPECT_NE(failed.value("lastError", ""), "");
  EXPECT_NE(failed["lastError"].get<std::string>().find("Read-only file system"), std::string::npos) << failed;
  // A failed run keeps the last success and its file and retries one hour after the attempt.
  EXPECT_EQ(failed["lastSuccess"], st["lastSuccess"]);
  EXPECT_EQ(failed["lastFile"], st["lastFile"]);
  EXPECT_EQ(failed["nextRun"],
            FormatTime(ParseTime(failed["lastAttempt"].get<std::string>()).value() + std::chrono::hours(1)));
  // The error is kept and shown by the status route too.
  EXPECT_EQ(Json::parse(admin_.Get("/api/backup/auto").body)["lastError"], failed["lastError"]);

  // Settings routes, and the check of the last backup with the passphrase.
  EXPECT_EQ(Json::parse(admin_.Do("PATCH", "/api/backup/auto", R"({"keep": 366})").body)["error"],
            "保留份数要在 1 到 365 之间");
  // A keep of 366 was refused just above, while 5 is taken.
  EXPECT_EQ(Json::parse(admin_.Do("PATCH", "/api/backup/auto", R"({"keep": 5})").body)["keep"], 5);
  // The verify route checks the last backup with the passphrase; a wrong one gives 400.
  Json checked = Json::parse(admin_.Post("/api/backup/auto/verify", Json{{"passphrase", kPassphrase}}.dump()).body);
  EXPECT_EQ(checked["verification"]["ok"], true) << checked;
  HttpResponse wrong = admin_.Post("/api/backup/auto/verify", R"({"passphrase": "not the passphrase"})");
  EXPECT_EQ(wrong.status, 400);
  // Switching off clears the next run but still reports the key file.
  Json disabled = Json::parse(admin_.Do("DELETE", "/api/backup/auto").body);
  EXPECT_EQ(disabled["enabled"], false);
  EXPECT_FALSE(disabled.contains("nextRun"));
  EXPECT_EQ(disabled["keyFile"], keyFile);
}

TEST_F(BackupTest, AutomaticBackupRefusals) {
  testing::AddUser(admin_, "bob");
  Browser bob = testing::SignIn(node_, "bob");
  // Non-admins cannot see the settings; each bad body below is refused with 400 and its own
  // message.
  EXPECT_EQ(bob.Get("/api/backup/auto").status, 403);
  fs::create_directories(path("disk"));
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"[]", "invalid request"},
      {R"({"dir": 5})", "invalid request"},
      {Json{{"dir", path("disk").string()}, {"passphrase", "short"}}.dump(), "口令至少 10 个字"},
      {Json{{"dir", "disk"}, {"passphrase", kPassphrase}}.dump(), "要填完整路径(以 / 开头,Windows 上是 C:\\ 这样)"},
      {Json{{"dir", node_.dataDir()}, {"passphrase", kPassphrase}}.dump(),
       "不能放在数据目录里面 —— 那样硬盘坏了备份也一起没了"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpResponse r = admin_.Post("/api/backup/auto", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(Json::parse(r.body, nullptr, false).value("error", ""), c.error) << r.body;
  }
  // None of the refusals wrote anything into the folder.
  EXPECT_TRUE(fs::is_empty(path("disk")));
}

// A backup that does not fit leaves neither the partial file nor the final one.
TEST_F(BackupTest, FullFilesystemLeavesNoFile) {
  fs::create_directories(path("small"));
  // A 64 KB tmpfs and 1 MiB of filler in the data directory make the write run out of space.
  testing::ScopedTmpfs small(path("small").string(), "64k");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs: " << small.error();
  WriteFile(fs::path(node_.dataDir()) / "filler", std::string(1 << 20, 'f'));
  CommandRun r =
      command(node_, {"create", (path("small") / "x.twbackup").string()}, {{"TW_BACKUP_PASSPHRASE", kPassphrase}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("备份失败: ")) << r.err;
  // The write error reaches the message, and the folder ends empty because the partial file was
  // removed.
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(path("small")));
}

}  // namespace
}  // namespace tw::node
