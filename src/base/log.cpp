#include "base/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace tw::log {
namespace {

std::mutex& mu() {
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

// The local date and time, formatted at most once a second per thread.
const std::string& stamp() {
  thread_local time_t cachedAt = -1;
  thread_local std::string cached;
  time_t now = time(nullptr);
  if (now != cachedAt) {
    struct tm local;
    localtime_r(&now, &local);
    char buf[32];
    size_t n = strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
    cached.assign(buf, n);
    cachedAt = now;
  }
  return cached;
}

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Line(std::string_view message) {
  std::string line = stamp();
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(mu());
  if (sink()) {
    sink()(line);
    return;
  }
  writeAll(STDERR_FILENO, line);
}

void FatalLine(std::string_view message) {
  Line(message);
  std::_Exit(1);
}

void SetSinkForTesting(std::function<void(std::string_view)> s) {
  std::lock_guard lock(mu());
  sink() = std::move(s);
}

}  // namespace tw::log
