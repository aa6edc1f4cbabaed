/*
 * Runs a program under forkpty and reads its terminal output until it closes or the deadline
 * passes, typing each scripted answer once its prompt appears. Then it reaps the child and reports
 * its exit code or negated signal.
 */
#include "testing/terminal.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tw::testing {

TerminalRun RunInTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& answers,
                          std::chrono::milliseconds timeout) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {std::nullopt, "forkpty failed"};
  if (pid == 0) {
    execvp(program.c_str(), argv.data());
    // 127 marks a failed exec in the child; _exit skips the copied parent's atexit handlers and
    // stream buffers.
    _exit(127);
  }

  TerminalRun run;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t next = 0;        // the answer to give next
  size_t searchFrom = 0;  // output after the last answer
  // The terminal reads EIO once the program and everything it started have closed it.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    // The 100 ms poll timeout lets the deadline be rechecked; an interrupted poll just loops.
    if (poll(&fd, 1, 100) < 0 && errno != EINTR) break;
    if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    // Zero or an error, such as EIO once every holder of the terminal has closed it, ends reading.
    if (n <= 0) break;
    run.output.append(buf, static_cast<size_t>(n));
    // Prompts are matched only in output after the previous answer, so one prompt cannot trigger
    // two answers; at most one answer is typed per read.
    if (next < answers.size() && run.output.find(answers[next].first, searchFrom) != std::string::npos) {
      std::string typed = answers[next].second + "\n";
      if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
      searchFrom = run.output.size();
      ++next;
    }
  }
  for (;;) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      // A normal exit gives its code; death by a signal gives the negated signal number, e.g. -9
      // for SIGKILL.
      run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Past the deadline the child is killed and reaped, and status stays nullopt.
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(master);
  return run;
}

}  // namespace tw::testing
