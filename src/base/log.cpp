#include "base/log.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace tw::log {
namespace {

// Process-wide state, never destroyed: the flusher thread and late log calls may run
// while static objects are being torn down at exit.
struct State {
  std::mutex mu;
  std::function<void(std::string_view)> sink;  // guarded by mu
  std::string pending;                         // guarded by mu; Buffered lines not yet written
  std::condition_variable_any wake;
  bool flusherStarted = false;  // guarded by mu
};
State& state() {
  static State* s = new State;
  return *s;
}
std::mutex& mu() { return state().mu; }
std::function<void(std::string_view)>& sink() { return state().sink; }

constexpr size_t kFlushAt = 32 * 1024;
constexpr auto kFlushEvery = std::chrono::milliseconds(100);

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

void writeOutLocked() {
  State& s = state();
  if (s.pending.empty()) return;
  if (s.sink) {
    // The sink takes one line per call.
    std::string_view rest = s.pending;
    while (!rest.empty()) {
      size_t end = rest.find('\n') + 1;
      s.sink(rest.substr(0, end));
      rest.remove_prefix(end);
    }
  } else {
    writeAll(STDERR_FILENO, s.pending);
  }
  s.pending.clear();
}

void flusher() {
  State& s = state();
  std::unique_lock lock(s.mu);
  for (;;) {
    s.wake.wait_for(lock, kFlushEvery);
    writeOutLocked();
  }
}

std::string stamped(std::string_view message) {
  std::string line = stamp();
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

}  // namespace

void Line(std::string_view message) {
  std::string line = stamped(message);
  std::lock_guard lock(mu());
  writeOutLocked();
  if (sink()) {
    sink()(line);
    return;
  }
  writeAll(STDERR_FILENO, line);
}

void Buffered(std::string_view message) {
  std::string line = stamped(message);
  State& s = state();
  std::lock_guard lock(s.mu);
  s.pending.append(line);
  if (s.pending.size() >= kFlushAt) writeOutLocked();
  if (!s.flusherStarted) {
    s.flusherStarted = true;
    std::thread(flusher).detach();
    std::atexit(Flush);
  }
}

void Flush() {
  std::lock_guard lock(mu());
  writeOutLocked();
}

void FatalLine(std::string_view message) {
  Line(message);
  std::_Exit(1);
}

void SetSinkForTesting(std::function<void(std::string_view)> s) {
  std::lock_guard lock(mu());
  writeOutLocked();
  sink() = std::move(s);
}

}  // namespace tw::log
