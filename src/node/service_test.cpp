// `node service` run as a user runs it, with HOME and XDG_CONFIG_HOME in a temporary
// folder. Without a systemd user manager (this process passes none on) the command
// takes the XDG autostart path, which is tested for real: the node starts, answers and
// is stopped again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "autostart/launcher_files.hpp"
#include "instance/instance.hpp"
#include "testing/http_client.hpp"
#include "testing/node.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace tw::node {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Must equal the command's usage text plus the newline out() adds when printing it.
const std::string kUsage =
    "用法:\n"
    "  node service install     开机自动启动,并且现在就在后台跑起来\n"
    "  node service uninstall   取消开机自启,并停掉后台那份\n"
    "  node service status      看看现在装没装、跑没跑\n"
    "\n"
    "不带任何参数直接运行 node,还是和以前一样在前台跑,关掉窗口就停。\n";
// Set only in the command's environment, to check that it stays out of the launcher and the
// started node.
const std::string kEncryptionKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";

struct Outcome {
  std::optional<int> status;
  std::string out, err;
};

// Each test gets its own temporary folder and free port. The program is hard-linked into a folder
// whose name has quotes, $, % and CJK, and the data directory's name is as awkward, so the
// launcher's quoting is exercised.
class ServiceCommandTest : public ::testing::Test {
 protected:
  ServiceCommandTest() {
    fs::create_directories(home_);
    fs::create_directories(bin_);
    // The program's own path is part of what the launcher writes: an awkward one.
    fs::create_hard_link(testing::NodeBinary(), program_);
  }
  // instance::Holder gives the pid holding the data directory; requiring it to be above 0 keeps
  // kill() away from 0 and negative pids, which signal process groups.
  ~ServiceCommandTest() override {
    // Whatever a test left running on its data directory goes with it.
    if (auto pid = instance::Holder(dataDir_); pid && *pid > 0) ::kill(*pid, SIGKILL);
  }

  // Base environment for the command: an extra replaces a base entry with the same key, so
  // {"HOME", ""} blanks HOME.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e = {{"HOME", home_.string()},
                                            {"XDG_CONFIG_HOME", configDir_.string()},
                                            {"NODE_DATA_DIR", dataDir_.string()},
                                            {"PORT", std::to_string(port_)}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  Outcome run(const std::string& word, std::map<std::string, std::string> extra = {}) {
    return runArgs({"service", word}, std::move(extra));
  }
  // Runs the hard-linked program in the temporary folder and waits up to 120 seconds for it to
  // exit.
  Outcome runArgs(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    testing::Process p(program_.string(), args, env(std::move(extra)), dir_.str());
    Outcome r;
    r.status = p.Wait(120s);
    r.out = p.Stdout();
    r.err = p.Stderr();
    return r;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Where the XDG path writes the entry, under XDG_CONFIG_HOME.
  std::string entry() const { return (configDir_ / "autostart" / "tarnwick-node.desktop").string(); }

  testing::TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path configDir_ = dir_ / "config dir";
  fs::path dataDir_ = dir_ / "da\"ta 'q' $HOME 100% é";
  fs::path bin_ = dir_ / "bin \"x\" $y %z 中";
  fs::path program_ = bin_ / "node";
  int port_ = testing::FreePort();
};

// With HOME and XDG_CONFIG_HOME blank, install, uninstall and status each exit 1 with the same
// reason after their own prefix.
TEST_F(ServiceCommandTest, WrongInvocationsAndFailures) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string out, err;
  } cases[] = {
      {{"service"}, {}, 2, kUsage, ""},
      {{"service", "install", "now"}, {}, 2, kUsage, ""},
      {{"service", "start"}, {}, 2, kUsage, ""},
      // The configuration is loaded before the word is looked at.
      {{"service", "start"},
       {{"NODE_ROLE", "Server"}},
       1,
       "",
       "config: NODE_ROLE must be \"node\" or \"server\", got \"Server\"\n"},
      {{"service", "install"},
       {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       1,
       "",
       "装不上: 这个系统上还没有开机自启的实现\n"},
      {{"service", "uninstall"},
       {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       1,
       "",
       "取消失败: 这个系统上还没有开机自启的实现\n"},
      {{"service", "status"},
       {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       1,
       "",
       "读不到状态: 这个系统上还没有开机自启的实现\n"},
  };
  for (const Case& c : cases) {
    // The trace names the last argument and the expected error so failing cases can be told apart.
    SCOPED_TRACE(c.args.back() + " " + c.err);
    Outcome r = runArgs(c.args, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(ServiceCommandTest, AutostartEntryStartsTheNodeNowAndUninstallStopsIt) {
  // Even when nothing is installed, status names the file install would write.
  const std::string notInstalled = "没有设置开机自启。用 node service install 打开。\n(会写到 " + entry() + ")\n";
  Outcome before = run("status");
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.out, notInstalled);

  const std::map<std::string, std::string> secrets = {{"ENCRYPTION_KEY", kEncryptionKey},
                                                      {"S3_SECRET_KEY", "s3-secret-value"}};
  // Two kSecrets variables set in this shell: install must leave both out and warn about them.
  Outcome installed = run("install", secrets);
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string block = "  配置文件  " + entry() + "\n  指向      " + program_.string() + "\n";
  // Order of the output: the file and program, the running status, the URL, the log in the data
  // directory, then a blank line and the warning naming both secrets in kSecrets order.
  EXPECT_EQ(installed.out, "已设置开机自启。\n" + block + "  状态      正在后台运行\n现在就可以打开 " + base() +
                               "\n日志在 " + (dataDir_ / "node.log").string() +
                               "\n\n注意:ENCRYPTION_KEY、S3_SECRET_KEY 现在在你的环境变量里,但没有写进自启配置 —— "
                               "那个文件别人也能读。\n后台那份会改用数据目录里的密钥(0600)。如果你是特意设的,"
                               "把它放进数据目录,\n或者自己改那个配置文件。\n");
  EXPECT_EQ(testing::Get(base() + "/").status, 200);
  EXPECT_NE(testing::ReadFile(dataDir_ / "node.log").find("node ready"), std::string::npos);
  std::string text = testing::ReadFile(entry());
  EXPECT_EQ(text.find("ENCRYPTION_KEY"), std::string::npos) << text;
  EXPECT_EQ(text.find("S3_SECRET_KEY"), std::string::npos) << text;
  EXPECT_EQ(text.find("NODE_ROLE"), std::string::npos) << text;  // not set, not written
  // Others can read the entry (0644), which is why the secrets must not appear in it.
  EXPECT_EQ(testing::FileMode(entry()), 0644u);
  // What the entry starts at log-in reads back as this program, this data directory and
  // this port: the node the command started ran exactly that.
  autostart::EnvCommand command = autostart::ParseEnvArgv(autostart::DesktopEntryArgv(text));
  EXPECT_EQ(command.program, program_.string());
  // Exactly three variables: NODE_DATA_DIR from the configuration, NODE_MANAGED, and PORT passed
  // on from the environment.
  EXPECT_EQ(command.env,
            (autostart::Environment{
                {"NODE_DATA_DIR", dataDir_.string()}, {"NODE_MANAGED", "1"}, {"PORT", std::to_string(port_)}}));

  // Like the node started at log-in, the one started now has none of this shell's secrets.
  std::optional<pid_t> first = instance::Holder(dataDir_);
  ASSERT_TRUE(first && *first > 0);
  std::string environ = testing::ReadFile("/proc/" + std::to_string(*first) + "/environ");
  EXPECT_EQ(environ.find("ENCRYPTION_KEY="), std::string::npos);
  EXPECT_EQ(environ.find("S3_SECRET_KEY="), std::string::npos);
  // /proc/<pid>/environ separates entries with NUL, so the 15-byte needle with its NUL matches
  // NODE_MANAGED=1 as a whole entry, not as the start of something like NODE_MANAGED=10.
  EXPECT_NE(environ.find(std::string("NODE_MANAGED=1\0", 15)), std::string::npos);

  // Installing again replaces the entry and the running node.
  Outcome again = run("install");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("  状态      正在后台运行\n现在就可以打开 "), std::string::npos) << again.out;
  std::optional<pid_t> second = instance::Holder(dataDir_);
  ASSERT_TRUE(second && *second > 0);
  // A new pid shows the running node was replaced, and exactly one file stays in the autostart
  // folder.
  EXPECT_NE(*second, *first);
  EXPECT_EQ(testing::Get(base() + "/").status, 200);
  EXPECT_EQ(std::distance(fs::directory_iterator(configDir_ / "autostart"), fs::directory_iterator()), 1);

  Outcome status = run("status");
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out, block + "  状态      正在后台运行\n");

  // The program moves away: the entry still points at the old place.
  fs::rename(bin_, dir_ / "moved");
  program_ = dir_ / "moved" / "node";
  status = run("status");
  EXPECT_EQ(status.out, block +
                            "  状态      正在后台运行\n"
                            "  ⚠ 这个路径上现在没有文件了 —— 程序被移动或删掉了?\n"
                            "    重新在新位置跑一次 node service install 就能修好。\n");

  for (int i = 0; i < 2; ++i) {  // the second finds nothing to undo
    Outcome removed = run("uninstall");
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "已取消开机自启,后台那份也停了。数据一个字节都没动。\n");
  }
  EXPECT_EQ(instance::Holder(dataDir_), std::nullopt);
  // testing::Get gives 0: nothing answers HTTP on the port any more.
  EXPECT_EQ(testing::Get(base() + "/").status, 0);
  EXPECT_FALSE(fs::exists(entry()));
  // Uninstall removes the entry and stops the node, but the database stays.
  EXPECT_TRUE(fs::exists(dataDir_ / "node.db"));
  EXPECT_EQ(run("status").out, notInstalled);
}

// A node started directly, not by the command, holds the data directory. Install registers the
// entry but reports it not running, and uninstall leaves that node holding the data directory and
// answering.
TEST_F(ServiceCommandTest, ANodeStartedByHandIsLeftAlone) {
  testing::Process byHand(
      testing::NodeBinary(), {},
      {{"NODE_DATA_DIR", dataDir_.string()}, {"PORT", std::to_string(port_)}, {"NODE_OPEN_BROWSER", "false"}},
      dir_.str());
  ASSERT_TRUE(byHand.WaitForOutput("node ready")) << byHand.Stderr();

  Outcome installed = run("install");
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_NE(installed.out.find("  状态      已登记,当前没在跑\n下次登录时它会自己起来。\n"), std::string::npos)
      << installed.out;
  EXPECT_EQ(run("uninstall").status, 0);
  EXPECT_EQ(instance::Holder(dataDir_), byHand.pid());
  EXPECT_EQ(testing::Get(base() + "/").status, 200);
}

// systemd reads back what the unit says: for each awkward executable and data
// directory, systemd-analyze finds the unit valid and the program executable.
TEST(SystemdUnit, PassesSystemdAnalyzeVerify) {
  if (testing::FindInPath("systemd-analyze").empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  testing::TempDir dir;
  fs::create_directories(dir / "run");
  // XDG_RUNTIME_DIR must be owned by the user with mode 0700, which owner_all gives.
  fs::permissions(dir / "run", fs::perms::owner_all);
  for (const char* folder : {"plain", "a b é 100%", "it's \"q\" back\\slash $HOME %h"}) {
    SCOPED_TRACE(folder);
    fs::path bin = dir / "bin" / folder;
    fs::create_directories(bin);
    // A copy of /bin/true at each awkward path gives verify an executable to check.
    fs::copy_file("/bin/true", bin / "node");
    fs::path data = dir / "data" / folder;
    std::string dataDir = data.string();
    autostart::EnvCommand command{{{"NODE_DATA_DIR", dataDir}, {"NODE_MANAGED", "1"}}, (bin / "node").string()};
    auto text = autostart::UnitText(command, dataDir + "/node.log");
    ASSERT_TRUE(text) << text.error().message();
    fs::path unit = dir / "units" / folder / "tarnwick-node.service";
    fs::create_directories(unit.parent_path());
    testing::WriteFile(unit, *text);
    testing::Process verify(testing::FindInPath("systemd-analyze"), {"--user", "verify", unit.string()},
                            {{"HOME", (dir / "home").string()}, {"XDG_RUNTIME_DIR", (dir / "run").string()}});
    EXPECT_EQ(verify.Wait(), 0) << verify.Stderr();
    // Any output from systemd-analyze, warnings included, fails the case.
    EXPECT_EQ(verify.Stdout() + verify.Stderr(), "");
    // UnitCommand reads the program back from the unit text, so the quoting round-trips for each
    // folder name.
    EXPECT_EQ(autostart::UnitCommand(*text).program, (bin / "node").string());
  }
}

// A private user manager of the test's own (its runtime and configuration folders in a
// temporary folder), so the real user's manager is never touched.
TEST_F(ServiceCommandTest, SystemdUserUnitWithARealManager) {
  if (!fs::exists("/run/systemd/system")) {
    GTEST_SKIP() << "this machine was not booted with systemd (no /run/systemd/system), so no user manager "
                    "can run here; the XDG autostart path is the one tested for real";
  }
  std::string systemd = fs::exists("/usr/lib/systemd/systemd") ? "/usr/lib/systemd/systemd" : "/lib/systemd/systemd";
  fs::path runtime = dir_ / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::map<std::string, std::string> managerEnv = env({{"XDG_RUNTIME_DIR", runtime.string()}});
  // The manager gets the fixture's HOME, XDG_CONFIG_HOME and runtime folder, so its user units
  // live under configDir_.
  testing::Process manager(systemd, {"--user"}, managerEnv);
  auto giveUp = std::chrono::steady_clock::now() + 30s;
  // Polls every 20 ms for the manager's private socket; a manager that exits first, or 30 seconds
  // without the socket, skips the test.
  while (!fs::exists(runtime / "systemd" / "private")) {
    if (manager.Wait(20ms) || std::chrono::steady_clock::now() > giveUp) {
      GTEST_SKIP() << "a private user manager could not start here: " << manager.Stderr();
    }
  }

  // The same XDG_RUNTIME_DIR lets the command reach this manager, so it writes a systemd unit
  // instead of an XDG autostart entry.
  Outcome installed = run("install", {{"XDG_RUNTIME_DIR", runtime.string()}});
  ASSERT_EQ(installed.status, 0) << installed.err;
  fs::path unit = configDir_ / "systemd" / "user" / "tarnwick-node.service";
  EXPECT_NE(installed.out.find("  配置文件  " + unit.string() + "\n"), std::string::npos) << installed.out;
  EXPECT_NE(installed.out.find("  状态      正在后台运行\n现在就可以打开 " + base()), std::string::npos)
      << installed.out;
  EXPECT_EQ(testing::Get(base() + "/").status, 200);
  EXPECT_NE(run("status", {{"XDG_RUNTIME_DIR", runtime.string()}}).out.find("正在后台运行"), std::string::npos);

  Outcome removed = run("uninstall", {{"XDG_RUNTIME_DIR", runtime.string()}});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(instance::Holder(dataDir_), std::nullopt);
  EXPECT_FALSE(fs::exists(unit));
  // The private manager is stopped and reaped before the temporary folder goes away.
  manager.Kill(SIGTERM);
  manager.Wait();
}

}  // namespace
}  // namespace tw::node
