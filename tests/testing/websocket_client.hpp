// A small blocking WebSocket client for tests (Boost.Beast), with a time limit on every
// step.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::testing {

class WsClient {
 public:
  struct Handshake {
    std::unique_ptr<WsClient> client;  // null when the server refused the upgrade
    int status = 0;                    // the answer's status (101 when accepted)
    std::string body;                  // the refusal's body
  };
  // Opens ws://127.0.0.1:port<path> with extra "Name: value" headers.
  static Handshake Connect(int port, const std::string& path, const std::vector<std::string>& headers = {});

  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool Send(const std::string& text);
  bool SendBinary(const std::string& bytes);
  // The next message; nullopt when the socket ended or nothing came in time (a timed-out
  // client is unusable afterwards). Pings are answered while reading.
  std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads until the socket ends; true when it ended within the time.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The code of the close frame the server sent, 0 when none came.
  int CloseCode() const;
  void Close();

  struct Impl;

 private:
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::testing
