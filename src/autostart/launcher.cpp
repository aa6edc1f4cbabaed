// Install, Uninstall and Current over the two launchers. The systemd unit is used where
// a user manager answers; the XDG autostart entry is the fallback.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "autostart/autostart.hpp"
#include "autostart/launcher_files.hpp"
#include "autostart/managed_node.hpp"
#include "autostart/systemd_user.hpp"
#include "base/file.hpp"
#include "base/process.hpp"
#include "config/config.hpp"
#include "instance/instance.hpp"

namespace tw::autostart {
namespace {

struct Paths {
  std::string unit;          // the systemd user unit
  std::string wantedBy;      // the link that enabling the unit makes
  std::string desktopEntry;  // the XDG autostart entry
};

Result<Paths> paths() {
  auto dir = config::UserConfigDir();
  if (!dir) return Unexpected(ErrUnsupported);
  return Paths{*dir + "/systemd/user/" + kUnitName, *dir + "/systemd/user/default.target.wants/" + kUnitName,
               *dir + "/autostart/" + kDesktopEntryName};
}

Result<std::string> ownExecutable() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) {
    return Unexpected(Errorf("找不到自己的可执行文件路径: %w", SysError("readlink", "/proc/self/exe", errno)));
  }
  return std::string(buf, static_cast<size_t>(n));
}

// The launcher's file, or nullopt when there is none.
Result<std::optional<std::string>> readLauncher(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (Is(text.error(), ErrNotExist)) return std::optional<std::string>();
  return Unexpected(text.error());
}

Result<> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Unexpected(SysError("remove", path, errno));
  return Ok();
}

Result<> writeLauncher(const std::string& path, const std::string& text) {
  TW_TRY(MakeDirs(ParentDir(path), 0755));
  return WriteFileAtomic(path, text, 0644);
}

// Stops and removes the unit; without a user manager the files alone go.
Result<> removeUnit(const Paths& p, bool manager) {
  TW_ASSIGN_OR_RETURN(auto unit, readLauncher(p.unit));
  if (!unit) return Ok();
  if (manager) TW_TRY(systemd::Systemctl({"disable", "--now", kUnitName}));
  TW_TRY(removeFile(p.wantedBy));
  TW_TRY(removeFile(p.unit));
  if (manager) TW_TRY(systemd::Systemctl({"daemon-reload"}));
  return Ok();
}

// Stops the node the entry started and removes the entry.
Result<> removeDesktopEntry(const Paths& p) {
  TW_ASSIGN_OR_RETURN(auto entry, readLauncher(p.desktopEntry));
  if (!entry) return Ok();
  EnvCommand command = ParseEnvArgv(DesktopEntryArgv(*entry));
  if (auto dir = command.env.find("NODE_DATA_DIR"); dir != command.env.end()) TW_TRY(StopManagedNode(dir->second));
  return removeFile(p.desktopEntry);
}

// Starts the node the way the entry will at log-in, detached, output to the log.
Result<pid_t> startDesktopEntry(const std::string& text, const std::string& logPath,
                                const std::vector<std::string>& withheld) {
  const char* home = ::getenv("HOME");
  return Spawn(DesktopEntryArgv(text),
               {.outputPath = logPath, .dir = home ? home : "", .newSession = true, .unset = withheld});
}

}  // namespace

Result<Status> Install(const Environment& env, const std::vector<std::string>& withheld) {
  TW_ASSIGN_OR_RETURN(Paths p, paths());
  TW_ASSIGN_OR_RETURN(std::string program, ownExecutable());
  const std::string dataDir = env.at("NODE_DATA_DIR");
  const std::string logPath = dataDir + "/" + kLogName;
  const EnvCommand command{env, program};
  const bool manager = systemd::ManagerAnswers();
  Status status{.installed = true, .running = false, .path = manager ? p.unit : p.desktopEntry, .program = program};

  // One launcher at a time: a second would start a second node at every log-in.
  std::string text;
  if (manager) {
    TW_ASSIGN_OR_RETURN(text, UnitText(command, logPath));
    TW_TRY(removeDesktopEntry(p));
    TW_TRY(writeLauncher(p.unit, text));
    TW_TRY(systemd::Systemctl({"daemon-reload"}));
    TW_TRY(systemd::Systemctl({"enable", kUnitName}));
    TW_TRY(systemd::Systemctl({"stop", kUnitName}));
  } else {
    TW_ASSIGN_OR_RETURN(text, DesktopEntryText(command));
    TW_TRY(removeUnit(p, false));
    TW_TRY(writeLauncher(p.desktopEntry, text));
    TW_TRY(StopManagedNode(dataDir));
  }

  // A node started by hand keeps the directory; the launcher's turn comes at log-in.
  if (instance::Holder(dataDir)) return status;
  Announcement before = CurrentAnnouncement(dataDir);
  if (manager) {
    TW_TRY(systemd::Systemctl({"start", kUnitName}));
    // A node that fails leaves the unit inactive, or waiting to be restarted.
    status.running = WaitForAnnouncement(dataDir, before, [] { return systemd::IsActive(kUnitName); });
  } else {
    TW_ASSIGN_OR_RETURN(pid_t child, startDesktopEntry(text, logPath, withheld), "启动不了: %w");
    status.running = WaitForAnnouncement(dataDir, before, [child] {
      int st;
      return ::waitpid(child, &st, WNOHANG) != child;
    });
  }
  return status;
}

Result<> Uninstall() {
  TW_ASSIGN_OR_RETURN(Paths p, paths());
  TW_TRY(removeUnit(p, systemd::ManagerAnswers()));
  return removeDesktopEntry(p);
}

Result<Status> Current() {
  TW_ASSIGN_OR_RETURN(Paths p, paths());
  TW_ASSIGN_OR_RETURN(auto unit, readLauncher(p.unit));
  if (unit) {
    return Status{.installed = true,
                  .running = systemd::ManagerAnswers() && systemd::IsActive(kUnitName),
                  .path = p.unit,
                  .program = UnitCommand(*unit).program};
  }
  TW_ASSIGN_OR_RETURN(auto entry, readLauncher(p.desktopEntry));
  if (entry) {
    EnvCommand command = ParseEnvArgv(DesktopEntryArgv(*entry));
    auto dir = command.env.find("NODE_DATA_DIR");
    return Status{.installed = true,
                  .running = dir != command.env.end() && ManagedNode(dir->second).has_value(),
                  .path = p.desktopEntry,
                  .program = command.program};
  }
  Status none;
  none.path = systemd::ManagerAnswers() ? p.unit : p.desktopEntry;
  return none;
}

}  // namespace tw::autostart
