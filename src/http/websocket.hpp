// WebSocket (RFC 6455) connections served on the event loop of the connection that asked
// for one. A handler accepts the upgrade by handing a WebSocketHandler to
// ResponseWriter::Upgrade; once the handshake is done the server reads messages on the
// loop and calls the handler, while a writer on the same loop sends what WebSocket::Send
// queued. An open socket holds no thread while it waits.
//
// Bounds: one incoming message is at most maxMessage bytes (a larger one closes the socket
// with 1009); what waits to be sent is at most maxQueuedBytes (a reader too slow to take
// it is closed with 1008); a peer silent for idleTimeout is closed, and is pinged once
// half of it has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tw::http {

class Request;

// Close codes the server uses.
inline constexpr uint16_t kCloseNormal = 1000;
inline constexpr uint16_t kCloseUnsupported = 1003;
inline constexpr uint16_t kClosePolicy = 1008;
inline constexpr uint16_t kCloseTooBig = 1009;

struct WebSocketOptions {
  size_t maxMessage = 64 * 1024;
  size_t maxQueuedBytes = 1 << 20;
  std::chrono::seconds idleTimeout{50};
  std::chrono::seconds handshakeTimeout{30};
};

// The server's side of one open socket. Thread-safe: any thread may send or close.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Queues a text message. False when the socket is closed or closing, or when the
  // message would pass maxQueuedBytes (the socket is then closed).
  virtual bool Send(std::string text) = 0;
  // Sends what is queued, then a close frame with the code and reason; the peer's answer
  // (or the idle timeout) ends the socket.
  virtual void Close(uint16_t code, std::string reason) = 0;
};

// Called on the connection's loop, one call at a time: Open once after the handshake,
// Message for each message, then Closed once when the socket has ended. Closed also runs
// when the server is destroyed with the socket still open. Calls must be short.
class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;
  virtual void Open(std::shared_ptr<WebSocket> socket) = 0;
  // `text` is false for a binary message.
  virtual void Message(std::string_view data, bool text) = 0;
  virtual void Closed() = 0;
};

// True when the request asks for a WebSocket (GET with "Upgrade: websocket", a
// "Connection" that lists "upgrade", version 13 and a key).
bool IsWebSocketUpgrade(const Request& r);

}  // namespace tw::http
