// What a handler sees of one HTTP exchange: the Request it reads and the ResponseWriter it
// answers through. Handlers are plain synchronous functions; the server decides on which
// thread they run (see RouteOptions).
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/reader.hpp"
#include "http/headers.hpp"
#include "http/websocket.hpp"

namespace tw::http {

inline const Sentinel ErrBodyTooLarge{"http: request body too large"};
inline const Sentinel ErrClientGone{"http: client went away"};

// A request body read in pieces, for routes that stream it (uploads). Its Read fails when
// the client leaves, is too slow, or sends more than the route allows.
using BodyReader = ByteReader;

class Request {
 public:
  std::string method;
  std::string target;    // as sent: path and query
  std::string path;      // decoded path, without the query
  std::string rawQuery;  // after "?", undecoded
  Headers headers;
  std::string body;                     // the whole body, for routes whose body is buffered
  BodyReader* bodyReader = nullptr;     // set instead of `body` for streamed routes
  std::string remoteAddr;               // "ip:port" of the direct peer
  std::string clientIP;                 // the direct peer, or a forwarded address from loopback
  Context ctx = Context::Background();  // cancelled when the client goes away

  // Set by the router.
  std::string pattern;  // the matched route pattern, "" for the fallback
  std::map<std::string, std::string> params;

  // Request-scoped values set by middleware ("userID", "role", ...).
  std::unordered_map<std::string, std::any> values;

  std::string Param(const std::string& name) const;
  // The first value of a query parameter, decoded; "" when absent.
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  // Every value of a repeated query parameter, decoded, in order.
  std::vector<std::string> QueryAll(std::string_view name) const;
  std::string Cookie(std::string_view name) const;
  std::string Host() const { return headers.Get("Host"); }

  template <class T>
  const T* Value(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : std::any_cast<T>(&it->second);
  }
};

// A long-lived answer (server-sent events) served on the connection's event loop without
// holding a thread: after the handler returns, the server sends the header it set, then
// pulls the body from the source whenever the source wakes it or the time it asked for
// comes, until the source ends or the client leaves. Start and Pull are called on the
// connection's loop; the `wake` given to Start may be called from any thread, any number
// of times, until the source is destroyed.
class PushSource {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~PushSource() = default;
  virtual void Start(std::function<void()> wake) = 0;
  // Appends what is ready to send to `out`. Returns when to be pulled again if not woken
  // before, or nullopt when the answer is complete.
  virtual std::optional<Clock::time_point> Pull(std::string& out) = 0;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Headers to send; changes after the header is written have no effect.
  virtual Headers& Header() = 0;
  // Sets the status; the first call wins. Writing a body without it sends 200.
  virtual void WriteHeader(int status) = 0;
  virtual Result<> Write(std::string_view bytes) = 0;
  // Sends what is written so far to the client now (streamed routes only; a no-op for
  // handlers that run inline, whose answer is sent when they return).
  virtual Result<> Flush() = 0;
  // Hands the rest of the answer to `source` (routes that run inline only; elsewhere an
  // error). Headers and status set so far are sent first.
  virtual Result<> Push(std::unique_ptr<PushSource> source) = 0;
  // Turns the connection into a WebSocket served by `handler` once this handler returns
  // (routes that run inline only). Headers and status set here are not sent: the
  // handshake answers 101, or 426 when the request did not ask for a WebSocket.
  virtual Result<> Upgrade(std::unique_ptr<WebSocketHandler> handler, WebSocketOptions options = {}) {
    return Unexpected(Error::New("http: this answer cannot become a WebSocket"));
  }
  // Ends the exchange by closing the connection without completing the answer, so that a
  // streamed body that failed half-way cannot pass for a whole one at the client.
  virtual void Abort() = 0;
  virtual int Status() const = 0;
  virtual bool Written() const = 0;
  virtual size_t BytesWritten() const = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Decodes %XX escapes (and "+" as space when `plusIsSpace`); invalid escapes stay as written.
std::string PercentDecode(std::string_view s, bool plusIsSpace);

}  // namespace tw::http
