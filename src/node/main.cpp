// node: with "service" or "backup" as its first argument it runs that command and exits;
// otherwise it starts a node.
#include <cstdio>
#include <string_view>

#include "node/startup.hpp"

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "service" || command == "backup") {
    std::fprintf(stderr, "node %s: this command is not available in this build yet\n", argv[1]);
    return 2;
  }
  return tw::node::RunNode();
}
