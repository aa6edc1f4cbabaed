// `node service install|uninstall|status`: making this node start at every log-in (and
// now), undoing that, and reporting it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::node {

// Runs the command when the first of `args` (the arguments after the program name) is
// "service" and returns its exit status: 0 done, 1 failed, 2 wrong invocation.
// nullopt when the arguments are not for it.
std::optional<int> runServiceCommand(const std::vector<std::string>& args);

}  // namespace tw::node
