/*
 * Spawns a child with fork and execve, connects its standard streams to three pipes, and collects
 * its output on a reader thread. pump drains stdout and stderr into mutex-guarded buffers until
 * both pipes close, then sets eof_; WaitForOutput and Wait poll those buffers and waitpid. status_
 * caches the exit status once seen, so Kill, Wait and the destructor act on the child only while
 * it is unreaped. The destructor kills and reaps a running child, then joins the reader and closes
 * the pipes.
 */
#include "testing/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tw::testing {

std::string NodeBinary() {
  const char* dir = std::getenv("TW_BIN_DIR");
  return std::string(dir ? dir : ".") + "/node";
}

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= also tries an empty entry after a trailing colon.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty PATH entry stands for the current directory: "/bin::/usr/bin" tries "/bin/x",
    // "./x", then "/usr/bin/x".
    std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& cwd, Tie tie) {
  int in[2], out[2], err[2];
  // Every pipe end is close-on-exec so it does not leak into this or other children; dup2 gives
  // the child clean copies on 0, 1 and 2.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  std::map<std::string, std::string> full = env;
  for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"}) {
    // Inherited values fill in only variables the caller left unset; the caller's values win.
    if (const char* v = std::getenv(keep); v && !full.contains(keep)) full[keep] = v;
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : full) envStrings.push_back(k + "=" + v);
  // Built before fork: between fork and exec the child may only make async-signal-safe calls.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Taken before fork so the child can compare it with getppid.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    if (tie == Tie::kDiesWithParent) {
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
      // The parent may have died before the request took effect.
      if (getppid() != parent) _exit(127);
    }
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Descriptors opened without O_CLOEXEC elsewhere in the test process (a build lock
    // held by the test runner, say) must not outlive the test in this child.
    if (close_range(3, ~0U, 0) != 0) _exit(127);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    // 127 marks a failed exec, the same code used by every failing step before it.
    _exit(127);
  }
  // The parent closes the child's ends so that reading out_ and err_ hits EOF once the child
  // exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Started last, once every descriptor field is set.
  reader_ = std::thread([this] { pump(); });
}

Process::~Process() {
  // Kills first, then reaps; if the 10 s wait runs out, status_ stays empty.
  if (!status_) {
    Kill(SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  CloseStdin();
  if (reader_.joinable()) reader_.join();
  close(out_);
  close(err_);
}

void Process::pump() {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    // The 200 ms timeout only bounds each poll; a poll error ends reading.
    if (poll(fds, 2, 200) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as readable so that a closed pipe gets a read returning 0, which retires
      // that descriptor.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      tw::MutexLock lock(mu_);
      (i == 0 ? stdout_ : stderr_).append(buf, static_cast<size_t>(n));
    }
  }
  tw::MutexLock lock(mu_);
  eof_ = true;
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      tw::MutexLock lock(mu_);
      if (stdout_.find(text) != std::string::npos || stderr_.find(text) != std::string::npos) return true;
      // eof_ means both streams have closed, so the text can no longer appear.
      if (eof_) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // exit(3) gives 3; death by SIGTERM gives -15.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      // Let the reader collect what the child wrote last.
      for (int i = 0; i < 50; ++i) {
        {
          tw::MutexLock lock(mu_);
          if (eof_) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return status_;
    }
    // nullopt leaves status_ empty, so a later Wait keeps trying.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::CloseStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Process::Kill(int sig) {
  // Signals only an unreaped child, so a pid reused after reaping is never hit.
  if (!status_ && pid_ > 0) kill(pid_, sig);
}

std::string Process::Stdout() {
  tw::MutexLock lock(mu_);
  return stdout_;
}
std::string Process::Stderr() {
  tw::MutexLock lock(mu_);
  return stderr_;
}

}  // namespace tw::testing
