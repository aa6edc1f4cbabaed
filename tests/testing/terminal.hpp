// Runs a program on a pseudo-terminal, for programs that read from the terminal itself
// (passphrase prompts that bypass standard input).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::testing {

struct TerminalRun {
  std::optional<int> status;  // nullopt when it did not exit in time (it is killed)
  std::string output;         // everything it wrote to the terminal
};

// Starts `program` (found on PATH) in a new session whose controlling terminal and
// standard streams are a fresh pseudo-terminal. Each time the terminal shows the next
// prompt of `answers`, in order, types its answer and a line feed.
TerminalRun RunInTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& answers,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace tw::testing
