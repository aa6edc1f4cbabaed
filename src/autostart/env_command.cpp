/*
 * Turns an EnvCommand into an env(1) command line and reads such a line back; parsing splits each
 * variable at its first "=", so values may hold "=".
 */
#include "autostart/env_command.hpp"

namespace tw::autostart {

Result<std::vector<std::string>> EnvArgv(const EnvCommand& command) {
  // ParseEnvArgv treats any argument with "=" as a variable, so such a program could not be read
  // back.
  if (command.program.find('=') != std::string::npos) {
    return Unexpected(Errorf("程序路径 %q 里有 \"=\",env 会把它当成变量", command.program));
  }
  std::vector<std::string> argv{kEnvProgram};
  for (const auto& [name, value] : command.env) argv.push_back(name + "=" + value);
  argv.push_back(command.program);
  return argv;
}

EnvCommand ParseEnvArgv(const std::vector<std::string>& argv) {
  EnvCommand out;
  if (argv.empty()) return out;
  // When the command is not run through env, only the first argument is kept, as the program.
  if (argv[0] != kEnvProgram) {
    out.program = argv[0];
    return out;
  }
  for (size_t i = 1; i < argv.size(); ++i) {
    size_t eq = argv[i].find('=');
    if (eq == std::string::npos) {
      out.program = argv[i];
      break;
    }
    out.env[argv[i].substr(0, eq)] = argv[i].substr(eq + 1);
  }
  return out;
}

}  // namespace tw::autostart
