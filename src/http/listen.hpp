// Opening a TCP listening socket for "host:port" addresses as the node's settings write
// them ("127.0.0.1:8080", "[::1]:8080", "localhost:0", ":8080").
#pragma once

#include <string>

#include "base/error.hpp"

namespace tw::http {

struct Listener {
  int fd = -1;            // owned by whoever serves on it
  std::string localAddr;  // "127.0.0.1:8080" or "[::1]:43121", with the port actually bound
};

Result<Listener> Listen(const std::string& address);

// Splits "host:port" ("[v6]:port" with brackets removed); false when malformed.
bool SplitHostPort(const std::string& address, std::string& host, std::string& port);

}  // namespace tw::http
