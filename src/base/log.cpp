/*
 * Writes timestamped lines to standard error or a test sink, either at once (Line) or through a
 * shared buffer (Buffered) that a detached thread empties every 100 ms. Every write happens under
 * State's one mutex, and each immediate write empties the buffer first, which keeps lines in the
 * order they were logged. The first Buffered call starts that thread and registers Flush with
 * atexit, so a normal exit writes out what is left.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/mutex.hpp"

namespace tw::log {
namespace {

// Process-wide state, never destroyed: the flusher thread and late log calls may run
// while static objects are being torn down at exit.
struct State {
  Mutex mu;
  std::function<void(std::string_view)> sink GUARDED_BY(mu);
  std::string pending GUARDED_BY(mu);  // Buffered lines not yet written
  CondVar wake;
  bool flusherStarted GUARDED_BY(mu) = false;
};
State& state() {
  static State* s = new State;
  return *s;
}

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
    // A failed or zero-length write ends the attempt and the rest of s is dropped; a short write
    // carries on from where it stopped.
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

void writeOutLocked(State& s) REQUIRES(s.mu) {
  if (s.pending.empty()) return;
  if (s.sink) {
    // The sink takes one line per call.
    std::string_view rest = s.pending;
    while (!rest.empty()) {
      // Every pending line ends in '\n' because stamped adds one, so find never returns npos here;
      // a message with inner newlines reaches the sink as several pieces.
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
  MutexLock lock(s.mu);
  for (;;) {
    // The wait releases mu while it sleeps, and a timeout and a wake-up both lead to a write-out.
    s.wake.WaitUntil(s.mu, std::chrono::steady_clock::now() + kFlushEvery);
    writeOutLocked(s);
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
  State& s = state();
  MutexLock lock(s.mu);
  writeOutLocked(s);
  if (s.sink) {
    s.sink(line);
    return;
  }
  writeAll(STDERR_FILENO, line);
}

void Buffered(std::string_view message) {
  std::string line = stamped(message);
  State& s = state();
  MutexLock lock(s.mu);
  s.pending.append(line);
  if (s.pending.size() >= kFlushAt) writeOutLocked(s);
  if (!s.flusherStarted) {
    s.flusherStarted = true;
    std::thread(flusher).detach();
    std::atexit(Flush);
  }
}

void Flush() {
  State& s = state();
  MutexLock lock(s.mu);
  writeOutLocked(s);
}

void FatalLine(std::string_view message) {
  Line(message);
  // _Exit skips the Flush registered with atexit, but Line has already written out the buffer.
  std::_Exit(1);
}

void SetSinkForTesting(std::function<void(std::string_view)> s) {
  State& st = state();
  MutexLock lock(st.mu);
  writeOutLocked(st);
  st.sink = std::move(s);
}

}  // namespace tw::log
