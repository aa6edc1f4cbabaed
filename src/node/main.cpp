// node: with "service" or "backup" as its first argument it runs that command and exits;
// otherwise it starts a node.
#include <string>
#include <vector>

#include "node/backup_command.hpp"
#include "node/service_command.hpp"
#include "node/startup.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = tw::node::runServiceCommand(args)) return *status;
  if (auto status = tw::node::runBackupCommand(args)) return *status;
  return tw::node::RunNode();
}
