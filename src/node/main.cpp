// node: with "service" or "backup" as its first argument it runs that command and exits;
// otherwise it starts a node.
#include <cstdio>
#include <string>
#include <vector>

#include "node/service_command.hpp"
#include "node/startup.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = tw::node::runServiceCommand(args)) return *status;
  // The backup command takes its turn here, after the service command.
  if (!args.empty() && args[0] == "backup") {
    std::fprintf(stderr, "node %s: this command is not available in this build yet\n", argv[1]);
    return 2;
  }
  return tw::node::RunNode();
}
