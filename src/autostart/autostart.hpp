// Starting the node whenever the user logs in, and at once: a systemd user unit where a
// user manager answers, an XDG autostart entry otherwise. Either way the started node
// runs this program with the given variables, writes its output to data/node.log, and
// never opens a browser. Secret variables are the caller's to leave out: the files are
// readable by others.
//
// Not thread-safe: one command at a time, run by a short-lived process.
#pragma once

#include <string>
#include <vector>

#include "autostart/env_command.hpp"
#include "base/error.hpp"

namespace tw::autostart {

inline const Sentinel ErrUnsupported{"这个系统上还没有开机自启的实现"};

inline constexpr const char* kLogName = "node.log";

struct Status {
  bool installed = false;
  bool running = false;  // a node started by the launcher runs now
  std::string path;      // the launcher file, or where it would be written
  std::string program;   // what the launcher starts; "" when it names nothing
};

// Writes the launcher (replacing an earlier one of either kind) and starts the node now,
// unless a node not started by a launcher already holds the data directory. `env` must
// hold NODE_DATA_DIR. The node started now does not inherit the `withheld` variables of
// this process: like the one started at log-in, it gets `env` in their place. `running`
// tells whether it announced its address.
Result<Status> Install(const Environment& env, const std::vector<std::string>& withheld);

// Stops the node the launcher started, if it runs, and removes the launcher. Nothing to
// remove is no error.
Result<> Uninstall();

// What is installed, read back from the launcher file.
Result<Status> Current();

}  // namespace tw::autostart
