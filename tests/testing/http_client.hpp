// A small blocking HTTP client for tests (libcurl), and a raw socket for malformed input.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tw::testing {

struct HttpResponse {
  int status = 0;  // 0: the request failed (see error)
  std::string error;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive), or "".
  std::string Header(const std::string& name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool hasBody = false;
  std::chrono::milliseconds timeout{10000};
};

HttpResponse Fetch(const HttpRequest& req);
inline HttpResponse Get(const std::string& url, std::vector<std::string> headers = {}) {
  return Fetch(HttpRequest{"GET", url, std::move(headers), "", false});
}

// Connects to 127.0.0.1:port, sends `bytes`, and returns everything read until the server
// closes the connection or `timeout` passes.
std::string RawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A connected socket to 127.0.0.1:port (caller closes), or -1.
int ConnectLoopback(int port);

// Reads from a connected socket until `text` has arrived, the peer closes, or 5 s pass
// without a byte; answers everything read.
std::string ReadUntil(int fd, const std::string& text);

}  // namespace tw::testing
