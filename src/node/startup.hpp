// Starting a node: configuration, the data directory, every service in its fixed order,
// the routes behind their guards, then serving until the process ends.
#pragma once

namespace tw::node {

// Runs the node; returns only if serving ends by itself (the exit status to use). Fatal
// problems end the process with status 1 after their log line.
int RunNode();

}  // namespace tw::node
