#include "autostart/managed_node.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "base/file.hpp"
#include "instance/instance.hpp"

namespace tw::autostart {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(20);

bool startedByLauncher(pid_t pid) {
  auto environ = ReadWholeFile("/proc/" + std::to_string(pid) + "/environ");
  if (!environ) return false;
  std::string_view rest = *environ;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    if (rest.substr(0, end) == "NODE_MANAGED=1") return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// Waits until `pid` no longer holds `dataDir`; the lock goes when the process ends, even
// while nobody has reaped it yet. An ending process may hold it a moment longer than its
// pid can be confirmed, so a holder of unknown pid still counts as `pid`.
bool waitForRelease(const std::string& dataDir, pid_t pid, Clock::duration timeout) {
  auto giveUp = Clock::now() + timeout;
  for (auto holder = instance::Holder(dataDir); holder && (*holder == pid || *holder == 0);
       holder = instance::Holder(dataDir)) {
    if (Clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace

std::optional<pid_t> ManagedNode(const std::string& dataDir) {
  std::optional<pid_t> pid = instance::Holder(dataDir);
  if (!pid || *pid <= 0 || !startedByLauncher(*pid)) return std::nullopt;
  return pid;
}

Result<> StopManagedNode(const std::string& dataDir) {
  std::optional<pid_t> pid = ManagedNode(dataDir);
  if (!pid) return Ok();
  ::kill(*pid, SIGTERM);
  if (waitForRelease(dataDir, *pid, std::chrono::seconds(10))) return Ok();
  ::kill(*pid, SIGKILL);
  if (waitForRelease(dataDir, *pid, std::chrono::seconds(5))) return Ok();
  return Unexpected(Errorf("后台那份(pid %d)停不下来", *pid));
}

Announcement CurrentAnnouncement(const std::string& dataDir) {
  struct stat st;
  if (::stat((dataDir + "/node.url").c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool WaitForAnnouncement(const std::string& dataDir, const Announcement& before, const std::function<bool()>& alive,
                         std::chrono::seconds deadline) {
  auto giveUp = Clock::now() + deadline;
  while (Clock::now() < giveUp) {
    if (instance::Holder(dataDir) && CurrentAnnouncement(dataDir) != before) return true;
    if (!alive()) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

}  // namespace tw::autostart
