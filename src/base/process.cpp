/*
 * Starts child programs with posix_spawnp, with standard input on /dev/null. Spawn and RunProgram
 * fill a SpawnSetup's file actions and attributes, then call its start, which passes on the
 * caller's environment less the named variables. Spawn returns as soon as the child starts, with
 * its output going to a file; RunProgram collects the output through a pipe, then reaps the child.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/file.hpp"

extern char** environ;

namespace tw {
namespace {

// The pointers refer into the strings of args, so they stay valid only while args is alive and
// unchanged; the trailing null ends the list.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const std::string& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// posix_spawn's file actions and attributes, released however the start ends.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  Result<pid_t> start(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {}) {
    if (argv.empty()) return Unexpected(Error::New("start a program: no program given"));
    std::vector<char*> args = argvOf(argv);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry = *e;
      std::string_view name = entry.substr(0, entry.find('='));
      if (std::find(unset.begin(), unset.end(), name) == unset.end()) env.push_back(*e);
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());
    // posix_spawnp reports its failure as the return value, not through errno.
    if (rc != 0) return Unexpected(SysError("start", argv[0], rc));
    return pid;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

int waitFor(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // Example: exit(3) gives 3, and death by SIGKILL (9) gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

Result<pid_t> Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  SpawnSetup s;
  // File actions run in the child in the order added, so outputPath is opened before the chdir and
  // a relative path is resolved from the caller's directory.
  posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, STDOUT_FILENO, options.outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&s.actions, STDOUT_FILENO, STDERR_FILENO);
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, options.dir.c_str());
  if (options.newSession) posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID);
  return s.start(argv, options.unset);
}

Result<ProgramResult> RunProgram(const std::vector<std::string>& argv) {
  int pipeFds[2];
  // O_CLOEXEC keeps the child from holding the original pipe ends after exec; the dup2 copies on
  // descriptors 1 and 2 do not carry the flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return Unexpected(SysError("pipe", argv.empty() ? "" : argv[0], errno));
  Result<pid_t> pid;
  {
    SpawnSetup s;
    posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&s.actions, pipeFds[1], STDERR_FILENO);
    pid = s.start(argv);
  }
  ::close(pipeFds[1]);
  // With the parent's write end closed, read sees end of file once the child and anything it
  // handed the pipe to have exited; reading everything before waitpid keeps the child from
  // blocking on a full pipe.
  if (!pid) {
    ::close(pipeFds[0]);
    return Unexpected(pid.error());
  }
  ProgramResult result;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  result.status = waitFor(*pid);
  return result;
}

}  // namespace tw
