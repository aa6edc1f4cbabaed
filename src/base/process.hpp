// Starting other programs without a shell: every argument is passed to the program as
// it is, so text from outside (paths, URLs) is never interpreted on the way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.hpp"

namespace tw {

struct SpawnOptions {
  // Where standard output and standard error go: appended to this file (created 0600 if
  // missing). Standard input always reads /dev/null.
  std::string outputPath = "/dev/null";
  // The working directory of the program; "" keeps the caller's.
  std::string dir;
  // Starts the program in a session of its own, so it outlives the caller's terminal.
  bool newSession = false;
  // Variables of the caller's environment that the program does not get.
  std::vector<std::string> unset;
};

// Starts argv[0] (looked up on PATH when it has no slash) with the caller's environment
// (less `options.unset`) and returns at once. The caller reaps the child, or leaves it to outlive the caller.
Result<pid_t> Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

struct ProgramResult {
  int status = 0;      // the exit status; 128 + the signal when a signal ended it
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up on PATH when it has no slash) to its end. Failing to start it
// is an error; a non-zero exit status is not.
Result<ProgramResult> RunProgram(const std::vector<std::string>& argv);

}  // namespace tw
