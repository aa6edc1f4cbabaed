// The HTTP/1.1 server: asynchronous I/O on a small pool of I/O threads, each with its own
// event loop; a connection is one coroutine that stays on the loop that accepted it.
// Handlers are dispatched through a Router on the thread their RouteOptions ask for;
// long-lived answers (PushSource) are served on the loop without a thread. Bounds every
// resource a client controls: open connections (in all and per peer address), header
// size, body size, and the time a client may take to send or receive.
//
// Thread-safety: Serve blocks the calling thread until Shutdown (callable from any thread).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "http/router.hpp"

namespace tw::http {

struct ServerOptions {
  size_t ioThreads = 0;       // 0: one per core
  size_t workerThreads = 8;   // Mode::Blocking handlers
  size_t streamThreads = 64;  // Mode::Stream handlers (uploads and downloads)
  size_t maxConnections = 4096;
  size_t maxConnectionsPerClient = 256;  // per peer address; a browser opens about six
  size_t maxHeaderBytes = 64 * 1024;
  std::chrono::seconds headerTimeout{30};  // to receive a request's header once it has begun
  std::chrono::seconds idleTimeout{120};   // between requests on a kept-alive connection
  // Once three quarters of maxConnections are open, idle kept-alive connections are
  // closed after this instead, so that new clients find room.
  std::chrono::seconds pressureIdleTimeout{5};
  std::chrono::seconds bodyTimeout{60};   // for each piece of a body to arrive
  std::chrono::seconds writeTimeout{60};  // for each piece of an answer to be taken
  bool accessLog = true;
  // Peers whose X-Forwarded-For and X-Real-IP are believed (IP addresses).
  std::vector<std::string> trustedProxies{};
};

class Server {
 public:
  Server(const Router& router, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves on an already listening socket (taking ownership) until Shutdown.
  Result<> Serve(int listenFd);
  void Shutdown();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::http
