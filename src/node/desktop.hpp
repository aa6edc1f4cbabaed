// Start-up pieces around the data directory and the desktop app that may have started
// this node: taking the directory (or pointing at the node already there), listening
// with the desktop fallback, following the parent's lifetime, and opening a browser.
#pragma once

#include <string>

#include "base/error.hpp"
#include "base/task_group.hpp"
#include "http/listen.hpp"
#include "instance/instance.hpp"

namespace tw::node {

// NODE_DESKTOP is exactly "1".
bool desktopMode();

// Holds the data-directory lock from here on, or ends the process: status 0 after
// "TW_NODE_ATTACHED <url>" in desktop mode, status 1 with a log line otherwise.
instance::Lock* takeDataDir(const std::string& dataDir);

// Listens on "host:port"; in desktop mode a taken port falls back to one the system picks.
Result<http::Listener> listen(const std::string& address);

// Reads standard input to its end, then logs and ends the process with status 0.
[[noreturn]] void exitWithParent();

// Starts the system's handler for the URL and returns at once; failures are ignored.
void openBrowser(const std::string& url, TaskGroup& tasks);

// The address a node announces: the bind address (127.0.0.1 for an unspecified one),
// bracketed when it is IPv6, with the port the listener got.
std::string nodeURL(const std::string& bindAddr, const std::string& listenerAddr);

}  // namespace tw::node
