// The command a launcher starts: the node's program with its environment set by env(1),
// for launchers that cannot set variables themselves (or not for every path).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tw::autostart {

// Variables of the started node, by name in ascending byte order.
using Environment = std::map<std::string, std::string>;

inline constexpr const char* kEnvProgram = "/usr/bin/env";

struct EnvCommand {
  Environment env;
  std::string program;
};

// [kEnvProgram, "NAME=value"..., program]. Fails when env would take the program for a
// variable: a path with "=" in it.
Result<std::vector<std::string>> EnvArgv(const EnvCommand& command);

// A command line read back: after kEnvProgram, the arguments up to the first without
// "=" are variables and that one is the program; otherwise the first argument is the
// program. An empty program when there is none.
EnvCommand ParseEnvArgv(const std::vector<std::string>& argv);

}  // namespace tw::autostart
