// Runs a program (the node binary) as a child with its own environment, pipes on its
// standard streams, and waits on its output or exit with timeouts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.hpp"

namespace tw::testing {

// The node binary built beside the tests.
std::string NodeBinary();

// The full path of an executable found on PATH, or "" when there is none.
std::string FindInPath(const std::string& name);

class Process {
 public:
  // What the child keeps of its parent.
  enum class Tie {
    kNone,
    // The child is killed when the thread that started it ends, so that a test that dies
    // leaves no server behind holding ports or inherited locks.
    kDiesWithParent,
  };

  // env: the whole environment of the child (PATH and HOME are added when missing). The
  // child inherits only its standard streams, never another descriptor of the parent.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const std::string& cwd = "", Tie tie = Tie::kNone);
  ~Process();  // kills the child if it still runs

  // Waits until stdout or stderr contains `text`; false on timeout or exit.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The exit status, or nullopt if it did not exit in time (-signal if killed by one).
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void CloseStdin();
  void Kill(int sig = 9);
  std::string Stdout();
  std::string Stderr();
  pid_t pid() const { return pid_; }

 private:
  void pump();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  tw::Mutex mu_;
  std::string stdout_ GUARDED_BY(mu_);
  std::string stderr_ GUARDED_BY(mu_);
  bool eof_ GUARDED_BY(mu_) = false;
  std::optional<int> status_;
  std::thread reader_;
};

}  // namespace tw::testing
