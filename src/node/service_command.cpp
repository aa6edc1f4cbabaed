/*
 * Runs the `node service` command: it checks the arguments, loads the configuration, then
 * installs, removes or reports the log-in autostart through the autostart library. Messages go to
 * stdout, errors to stderr, and the exit status is 0, 1 or 2. Install builds the launcher's
 * environment from the loaded data directory, NODE_MANAGED=1 and whichever kPassedOn variables are
 * set, and hands kNodeVariables along with it. Afterwards it warns about any kSecrets variables
 * set in this shell but left out.
 */
#include "node/service_command.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "autostart/autostart.hpp"
#include "config/config.hpp"
#include "node/desktop.hpp"

namespace tw::node {
namespace {

// Printed with a trailing newline added by out(); the tests compare the whole text byte for byte.
constexpr const char* kUsage =
    "用法:\n"
    "  node service install     开机自动启动,并且现在就在后台跑起来\n"
    "  node service uninstall   取消开机自启,并停掉后台那份\n"
    "  node service status      看看现在装没装、跑没跑\n"
    "\n"
    "不带任何参数直接运行 node,还是和以前一样在前台跑,关掉窗口就停。";

// Written into the launcher only as the command's environment has them.
constexpr const char* kPassedOn[] = {
    "NODE_ROLE", "PORT", "BIND_ADDR", "SECURE_COOKIES", "STORAGE_BACKEND", "FILE_STORAGE_PATH", "DEVICE_KEY_PATH"};
// Every variable that configures a node. The node started now gets the launcher's ones
// in their place, as it will at log-in: not this shell's secrets, NODE_DESKTOP or .env.
const std::vector<std::string> kNodeVariables = {"NODE_DATA_DIR",
                                                 "DATABASE_URL",
                                                 "JWT_SECRET",
                                                 "ENCRYPTION_KEY",
                                                 "FILE_STORAGE_PATH",
                                                 "DEVICE_KEY_PATH",
                                                 "PORT",
                                                 "BIND_ADDR",
                                                 "NODE_ROLE",
                                                 "NODE_AUTH_MODE",
                                                 "COORDINATOR_URL",
                                                 "SERVER_NAME",
                                                 "SECURE_COOKIES",
                                                 "TRUSTED_PROXIES",
                                                 "STORAGE_BACKEND",
                                                 "S3_ENDPOINT",
                                                 "S3_REGION",
                                                 "S3_BUCKET",
                                                 "S3_ACCESS_KEY",
                                                 "S3_SECRET_KEY",
                                                 "S3_USE_SSL",
                                                 "S3_PATH_STYLE",
                                                 "NODE_DESKTOP",
                                                 "NODE_MANAGED",
                                                 "NODE_OPEN_BROWSER",
                                                 "COORDINATOR_STUN_PORT",
                                                 "TW_BACKUP_PASSPHRASE",
                                                 "TW_BACKUP_YES"};
// Never written: the launcher file is readable by others.
constexpr const char* kSecrets[] = {"JWT_SECRET", "ENCRYPTION_KEY", "S3_ACCESS_KEY", "S3_SECRET_KEY"};

// An unset variable and an empty one both give "", so neither is passed on.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

template <class... Args>
void out(const char* format, const Args&... args) {
  std::fputs(Sprintf(format, args...).c_str(), stdout);
}

// Prints to stderr and returns 1, so callers return its result directly as the exit status.
template <class... Args>
int fail(const char* format, const Args&... args) {
  std::fputs(Sprintf(format, args...).c_str(), stderr);
  return 1;
}

autostart::Environment serviceEnv(const config::Config& cfg) {
  // NODE_DATA_DIR comes from the loaded configuration, not the environment. Example: with
  // PORT=8080 set and NODE_ROLE unset, the launcher gets NODE_MANAGED, NODE_DATA_DIR and
  // PORT=8080, and nothing for NODE_ROLE.
  autostart::Environment env{{"NODE_MANAGED", "1"}, {"NODE_DATA_DIR", cfg.DataDir}};
  for (const char* name : kPassedOn) {
    if (std::string v = envValue(name); !v.empty()) env[name] = v;
  }
  return env;
}

void warnAboutDroppedSecrets() {
  std::string names;
  for (const char* name : kSecrets) {
    if (envValue(name).empty()) continue;
    // Names are joined in kSecrets order with "、": ENCRYPTION_KEY and S3_SECRET_KEY set give
    // "ENCRYPTION_KEY、S3_SECRET_KEY".
    if (!names.empty()) names += "、";
    names += name;
  }
  if (names.empty()) return;
  out("\n注意:%s 现在在你的环境变量里,但没有写进自启配置 —— 那个文件别人也能读。\n"
      "后台那份会改用数据目录里的密钥(0600)。如果你是特意设的,把它放进数据目录,\n"
      "或者自己改那个配置文件。\n",
      names);
}

void printStatus(const autostart::Status& st) {
  out("  配置文件  %s\n", st.path);
  out("  指向      %s\n", st.program);
  if (st.installed) out("  状态      %s\n", st.running ? "正在后台运行" : "已登记,当前没在跑");
  struct stat info;
  // A program path that no longer stats gets a warning that the file was moved or deleted; an
  // empty path skips the check.
  if (!st.program.empty() && ::stat(st.program.c_str(), &info) != 0) {
    out("  ⚠ 这个路径上现在没有文件了 —— 程序被移动或删掉了?\n");
    out("    重新在新位置跑一次 node service install 就能修好。\n");
  }
}

int install(const config::Config& cfg, const std::string& logPath) {
  auto st = autostart::Install(serviceEnv(cfg), kNodeVariables);
  if (!st) return fail("装不上: %v\n", st.error());
  out("已设置开机自启。\n");
  printStatus(*st);
  // The URL is shown only when the node is running now; otherwise it comes up at the next log-in.
  if (st->running) {
    out("现在就可以打开 %s\n", nodeURL(cfg.BindAddr, ":" + cfg.Port));
  } else {
    out("下次登录时它会自己起来。\n");
  }
  out("日志在 %s\n", logPath);
  warnAboutDroppedSecrets();
  return 0;
}

int uninstall() {
  if (auto r = autostart::Uninstall(); !r) return fail("取消失败: %v\n", r.error());
  out("已取消开机自启,后台那份也停了。数据一个字节都没动。\n");
  return 0;
}

int status() {
  auto st = autostart::Current();
  if (!st) return fail("读不到状态: %v\n", st.error());
  if (st->installed) {
    printStatus(*st);
  } else {
    out("没有设置开机自启。用 node service install 打开。\n");
    out("(会写到 %s)\n", st->path);
  }
  return 0;
}

}  // namespace

std::optional<int> runServiceCommand(const std::vector<std::string>& args) {
  // nullopt lets the caller go on with its normal start.
  if (args.empty() || args[0] != "service") return std::nullopt;
  // Exactly "service" plus one word: "service" alone or with extra words prints the usage and
  // exits 2.
  if (args.size() != 2) {
    out("%s\n", kUsage);
    return 2;
  }
  // The configuration is loaded before the word is checked, so a bad configuration exits 1 even
  // for an unknown word.
  auto cfg = config::Load();
  if (!cfg) return fail("config: %v\n", cfg.error());
  const std::string logPath = cfg->DataDir + "/" + autostart::kLogName;
  const std::string& word = args[1];
  if (word == "install") return install(*cfg, logPath);
  if (word == "uninstall") return uninstall();
  if (word == "status") return status();
  out("%s\n", kUsage);
  return 2;
}

}  // namespace tw::node
