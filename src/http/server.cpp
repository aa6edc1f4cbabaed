#include "http/server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "http/response.hpp"
#include "http/wire.hpp"

namespace tw::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace bws = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using ErrorCode = boost::system::error_code;

namespace {

constexpr auto asTuple = asio::as_tuple(use_awaitable);
constexpr size_t kStreamChunk = 64 * 1024;
// What a connection closed with a request body still arriving reads and throws away, so
// that the client sees the answer instead of a reset.
constexpr size_t kDrainBytes = 4 << 20;
constexpr std::chrono::seconds kDrainTime{2};

std::string peerAddress(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return a.to_v6().to_v4().to_string();
  return a.to_string();
}

}  // namespace

namespace {

// The answer to one request. Inline handlers' answers are collected and sent by the
// session; other handlers may Flush, which sends the header (chunked unless the handler
// set Content-Length) and everything written so far. An inline handler may instead Push.
class Writer final : public ResponseWriter {
 public:
  using Sender = std::function<ErrorCode(std::string)>;

  Writer(bool head, bool keepAlive, Sender sender, std::function<void()> onFail)
      : head_(head), keepAlive_(keepAlive), sender_(std::move(sender)), onFail_(std::move(onFail)) {}

  Headers& Header() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Result<> Write(std::string_view bytes) override {
    if (status_ == 0) status_ = 200;
    if (failed_) return Unexpected(ErrClientGone);
    bytes_ += bytes.size();
    if (head_ || !wire::StatusHasBody(status_)) return Ok();
    buf_.append(bytes);
    if (sender_ && buf_.size() >= kStreamChunk) return Flush();
    return Ok();
  }
  Result<> Flush() override {
    if (!sender_) return Ok();
    if (failed_) return Unexpected(ErrClientGone);
    std::string out = takePending();
    if (out.empty()) return Ok();
    if (auto ec = sender_(std::move(out))) {
      failed_ = true;
      keepAlive_ = false;
      if (onFail_) onFail_();
      return Unexpected(Errorf("%s: %w", ec.message(), Error(ErrClientGone)));
    }
    return Ok();
  }
  Result<> Push(std::unique_ptr<PushSource> source) override {
    if (sender_) return Unexpected(Error::New("http: a pushed answer needs an inline route"));
    if (status_ == 0) status_ = 200;
    push_ = std::move(source);
    return Ok();
  }
  Result<> Upgrade(std::unique_ptr<WebSocketHandler> handler, WebSocketOptions options) override {
    if (sender_) return Unexpected(Error::New("http: a WebSocket needs an inline route"));
    upgrade_ = std::move(handler);
    upgradeOptions_ = options;
    return Ok();
  }
  void Abort() override {
    failed_ = true;
    keepAlive_ = false;
  }
  int Status() const override { return status_ == 0 ? 200 : status_; }
  bool Written() const override { return status_ != 0; }
  size_t BytesWritten() const override { return bytes_; }

  // The header (at its first call) and the body written since the last call.
  std::string takePending() {
    if (status_ == 0) status_ = 200;
    std::string out;
    if (!headerSent_) {
      chunked_ = !headers_.Has("Content-Length") && wire::StatusHasBody(status_) && !head_;
      out = wire::Head(status_, headers_, {.length = std::nullopt, .chunked = chunked_, .keepAlive = keepAlive()});
      headerSent_ = true;
    }
    appendBody(out, buf_);
    buf_.clear();
    return out;
  }

  // What is left to send once the handler has returned.
  std::string finish() {
    if (status_ == 0) status_ = 200;
    std::string out;
    if (!headerSent_) {
      out = wire::Head(status_, headers_, {.length = bytes_, .chunked = false, .keepAlive = keepAlive()});
      out += buf_;
    } else {
      appendBody(out, buf_);
      if (chunked_) out += wire::kLastChunk;
    }
    buf_.clear();
    return out;
  }

  // The source a HEAD request never gets to.
  std::unique_ptr<PushSource> takePush() { return head_ ? nullptr : std::move(push_); }
  std::unique_ptr<WebSocketHandler> takeUpgrade() { return std::move(upgrade_); }
  const WebSocketOptions& upgradeOptions() const { return upgradeOptions_; }
  // Counts bytes a pushed answer sent, for the access line.
  void countPushed(size_t n) { bytes_ += n; }

  bool keepAlive() const {
    // A streamed answer without a length can only end with the connection.
    return keepAlive_ && !failed_ && (!headerSent_ || chunked_ || headers_.Has("Content-Length"));
  }
  // False when the answer went out with a length it then fell short of (or passed): the
  // client can only learn that from the connection closing.
  bool lengthKept() const {
    return !headerSent_ || chunked_ || head_ || !wire::StatusHasBody(status_) ||
           headers_.Get("Content-Length") == std::to_string(bytes_);
  }
  void setKeepAlive(bool v) { keepAlive_ = v; }
  bool failed() const { return failed_; }

 private:
  void appendBody(std::string& out, const std::string& data) {
    if (chunked_) {
      wire::AppendChunk(out, data);
    } else {
      out += data;
    }
  }

  Headers headers_;
  int status_ = 0;
  std::string buf_;
  size_t bytes_ = 0;
  bool headerSent_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  const bool head_;
  bool keepAlive_;
  Sender sender_;
  std::function<void()> onFail_;
  std::unique_ptr<PushSource> push_;
  std::unique_ptr<WebSocketHandler> upgrade_;
  WebSocketOptions upgradeOptions_;
};

// A request a handler accepted as a WebSocket, served once its exchange is over.
struct PendingUpgrade {
  bhttp::request<bhttp::empty_body> request;
  std::unique_ptr<WebSocketHandler> handler;
  WebSocketOptions options;
};

std::string plainResponse(int status, std::string_view body) {
  Writer w(false, false, nullptr, nullptr);
  WriteError(w, status, body);
  return w.finish();
}

}  // namespace

class Server::Impl {
 public:
  class Conn;

  // One event loop per I/O thread. A connection stays on the loop that accepted it, so an
  // inline handler's read, work and write never cross threads.
  struct Loop {
    std::list<Conn*> conns;  // this loop's connections; touched only on its thread
    asio::io_context ioc{1};
  };

  Impl(const Router& router, ServerOptions opts)
      : router_(router), opts_(std::move(opts)), workers_(opts_.workerThreads), streams_(opts_.streamThreads) {
    size_t n = opts_.ioThreads ? opts_.ioThreads : std::max(1u, std::thread::hardware_concurrency());
    for (size_t i = 0; i < n; ++i) loops_.push_back(std::make_unique<Loop>());
  }

  ~Impl() {
    Shutdown();
    workers_.join();
    streams_.join();
  }

  Result<> Serve(int fd) {
    ErrorCode ec;
    tcp::acceptor acceptor(loops_[0]->ioc);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    acceptor.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) return Unexpected(Errorf("serve: %s", ec.message()));
    asio::co_spawn(loops_[0]->ioc, acceptLoop(std::move(acceptor)), asio::detached);
    for (auto& loop : loops_) asio::co_spawn(loop->ioc, sweepLoop(*loop), asio::detached);
    std::vector<std::thread> threads;
    for (size_t i = 1; i < loops_.size(); ++i) threads.emplace_back([this, i] { loops_[i]->ioc.run(); });
    loops_[0]->ioc.run();
    for (auto& t : threads) t.join();
    return Ok();
  }

  void Shutdown() {
    stopping_ = true;
    for (auto& loop : loops_) loop->ioc.stop();
  }

  bool stopping() const { return stopping_; }
  const ServerOptions& opts() const { return opts_; }
  bool underPressure() const { return open_.load() * 4 >= opts_.maxConnections * 3; }

 private:
  awaitable<void> acceptLoop(tcp::acceptor acceptor);
  // Timeouts are checked here, a few times a second, rather than by a timer per read and
  // write: re-arming the loop's timer twice per request costs more than the request.
  awaitable<void> sweepLoop(Loop& loop);
  awaitable<void> session(Loop& loop, tcp::socket sock, std::string peerIP);

  // One request and its answer. False when the connection must close afterwards;
  // `drain` is set when request bytes may still be arriving.
  awaitable<bool> exchange(Conn& conn, bhttp::request_parser<bhttp::empty_body>& hp, bool& drain,
                           std::unique_ptr<PendingUpgrade>& upgrade);
  // Serves an accepted WebSocket until it ends.
  awaitable<void> webSocket(Conn& conn, PendingUpgrade& upgrade);
  // The request as handlers see it, from its header and the connection it came on.
  Request requestFrom(const Conn& conn, const bhttp::request_header<>& msg) const;
  // Runs the route's chain where its options say: inline on this loop, or on a pool while
  // this coroutine waits (and, for a buffered body, watches for the client leaving).
  awaitable<void> runHandler(Conn& conn, const Router::Match& match, Request& req, Writer& w,
                             const std::function<void()>& cancel);
  // Sends what the handler left to send, or serves what it pushed. False when the client
  // can no longer be written to.
  awaitable<bool> sendAnswer(Conn& conn, Writer& w);
  // Serves a PushSource until it ends (true) or the client leaves (false).
  awaitable<bool> push(Conn& conn, PushSource& source, size_t& sent);
  awaitable<void> drainAndClose(Conn& conn);

  // Counts connections per peer address; false when the address holds its share already.
  bool admit(const std::string& ip) {
    MutexLock lock(clientsMu_);
    size_t& n = clients_[ip];
    if (n >= opts_.maxConnectionsPerClient) return false;
    ++n;
    return true;
  }
  void release(const std::string& ip) {
    MutexLock lock(clientsMu_);
    auto it = clients_.find(ip);
    if (it != clients_.end() && --it->second == 0) clients_.erase(it);
  }

  // Constant after construction.
  const Router& router_;
  const ServerOptions opts_;
  std::vector<std::unique_ptr<Loop>> loops_;
  asio::thread_pool workers_;
  asio::thread_pool streams_;

  std::atomic<size_t> open_{0};
  std::atomic<bool> stopping_{false};

  Mutex clientsMu_;
  std::unordered_map<std::string, size_t> clients_ GUARDED_BY(clientsMu_);
};

// One connection; lives in its session coroutine on its loop. Handlers on other threads
// reach the socket only by posting to the loop and waiting for the result.
class Server::Impl::Conn {
 public:
  using Clock = std::chrono::steady_clock;

  Conn(Impl& server, Loop& loop, tcp::socket sock, std::string peerIP)
      : server_(server),
        loop_(loop),
        socket_(std::move(sock)),
        peerIP_(std::move(peerIP)),
        self_(loop.conns.insert(loop.conns.end(), this)) {
    ErrorCode ignored;
    std::string port = std::to_string(socket_.remote_endpoint(ignored).port());
    remoteAddr_ = peerIP_.find(':') != std::string::npos ? "[" + peerIP_ + "]:" + port : peerIP_ + ":" + port;
  }
  ~Conn() { loop_.conns.erase(self_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  tcp::socket& socket() { return socket_; }
  beast::flat_buffer& buffer() { return buffer_; }
  Impl& server() { return server_; }
  const std::string& peerIP() const { return peerIP_; }
  const std::string& remoteAddr() const { return remoteAddr_; }

  // The I/O started next must finish within `limit`, or the sweep cancels it.
  void expiresAfter(std::chrono::seconds limit) { deadline_ = Clock::now() + limit; }
  void noDeadline() {
    deadline_ = Clock::time_point::max();
    idleSince_.reset();
  }
  // Waiting for the next request on a kept-alive connection: under pressure the sweep
  // may end the wait early.
  void idleFor(std::chrono::seconds limit) {
    expiresAfter(limit);
    idleSince_ = Clock::now();
  }
  void sweep(Clock::time_point now, bool pressure) {
    bool idleTooLong = pressure && idleSince_ && now - *idleSince_ >= server_.opts().pressureIdleTimeout;
    if (now < deadline_ && !idleTooLong) return;
    noDeadline();
    ErrorCode ignored;
    socket_.cancel(ignored);
  }

  // Writes all of `bytes`. An answer usually fits the socket's send buffer: written at
  // once, it costs no trip through the loop; only what does not fit waits for the socket.
  awaitable<ErrorCode> send(std::string bytes) {
    ErrorCode ec;
    size_t sent = socket_.write_some(asio::buffer(bytes), ec);
    if (!ec && sent == bytes.size()) co_return ec;
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
    if (ec) sent = 0;
    expiresAfter(server_.opts().writeTimeout);
    auto [wec, n] =
        co_await asio::async_write(socket_, asio::buffer(bytes.data() + sent, bytes.size() - sent), asTuple);
    noDeadline();
    co_return wec;
  }

  // From a handler thread: runs `start(done)` on the connection's loop and waits for done(ec).
  template <class Start>
  ErrorCode runOnLoop(Start start) {
    auto promise = std::make_shared<std::promise<ErrorCode>>();
    auto future = promise->get_future();
    asio::post(loop_.ioc, [this, start = std::move(start), promise]() mutable {
      start([this, promise](ErrorCode ec) {
        noDeadline();
        promise->set_value(ec);
      });
    });
    while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      if (server_.stopping()) return asio::error::operation_aborted;
    }
    return future.get();
  }

  // Sends bytes, blocking the calling handler thread (never an I/O thread).
  ErrorCode sendBlocking(std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    return runOnLoop([this, data](auto done) {
      expiresAfter(server_.opts().writeTimeout);
      asio::async_write(socket_, asio::buffer(*data), [data, done](ErrorCode ec, size_t) { done(ec); });
    });
  }

 private:
  Impl& server_;
  Loop& loop_;
  tcp::socket socket_;
  const std::string peerIP_;
  std::string remoteAddr_;  // "ip:port"
  beast::flat_buffer buffer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::optional<Clock::time_point> idleSince_;
  std::list<Conn*>::iterator self_;
};

awaitable<void> Server::Impl::acceptLoop(tcp::acceptor acceptor) {
  size_t next = 0;
  while (!stopping_) {
    Loop& loop = *loops_[next++ % loops_.size()];
    auto [ec, sock] = co_await acceptor.async_accept(loop.ioc, asTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: pause briefly rather than spin.
      asio::steady_timer t(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await t.async_wait(asTuple);
      continue;
    }
    ErrorCode ignored;
    std::string ip = peerAddress(sock.remote_endpoint(ignored));
    if (open_.load() >= opts_.maxConnections || !admit(ip)) {
      sock.close(ignored);
      continue;
    }
    ++open_;
    asio::co_spawn(loop.ioc, session(loop, std::move(sock), ip), [this, ip](std::exception_ptr) {
      --open_;
      release(ip);
    });
  }
}

awaitable<void> Server::Impl::sweepLoop(Loop& loop) {
  asio::steady_timer timer(loop.ioc);
  while (!stopping_) {
    timer.expires_after(std::chrono::milliseconds(250));
    auto [ec] = co_await timer.async_wait(asTuple);
    if (ec) co_return;
    auto now = Conn::Clock::now();
    bool pressure = underPressure();
    for (Conn* c : loop.conns) c->sweep(now, pressure);
  }
}

// A streamed request body, read on a handler thread through the connection's loop. A
// body announced larger than the route allows fails at once, without being read.
class StreamedBody final : public BodyReader {
 public:
  StreamedBody(Server::Impl::Conn& conn, bhttp::request_parser<bhttp::buffer_body>& parser,
               std::chrono::seconds timeout, bool tooLarge, std::function<void()> onFail)
      : conn_(conn), parser_(parser), timeout_(timeout), tooLarge_(tooLarge), onFail_(std::move(onFail)) {}

  Result<std::string> Read(size_t max) override {
    if (tooLarge_) return Unexpected(ErrBodyTooLarge);
    if (max == 0) max = kStreamChunk;
    while (true) {
      if (failed_) return Unexpected(ErrClientGone);
      if (parser_.is_done()) return std::string();
      std::string out(max, '\0');
      // Each hand-over between this thread and the connection's loop costs two context
      // switches: while the socket already holds more, it is read in the same hand-over.
      std::function<void(ErrorCode, size_t)> step;
      auto ec = conn_.runOnLoop([&](auto done) {
        auto& body = parser_.get().body();
        body.data = out.data();
        body.size = out.size();
        conn_.expiresAfter(timeout_);
        step = [this, done, &body, &step](ErrorCode ec, size_t) {
          if (ec == bhttp::error::need_buffer) ec = {};
          ErrorCode aec;
          if (!ec && !parser_.is_done() && body.size > 0 && conn_.socket().available(aec) > 0 && !aec) {
            bhttp::async_read_some(conn_.socket(), conn_.buffer(), parser_, step);
            return;
          }
          done(ec);
        };
        bhttp::async_read_some(conn_.socket(), conn_.buffer(), parser_, step);
      });
      if (ec == bhttp::error::need_buffer) ec = {};
      size_t got = out.size() - parser_.get().body().size;
      if (ec) {
        failed_ = true;
        if (onFail_) onFail_();
        if (ec == bhttp::error::body_limit) return Unexpected(ErrBodyTooLarge);
        return Unexpected(Errorf("read body: %s: %w", ec.message(), Error(ErrClientGone)));
      }
      if (got > 0) {
        out.resize(got);
        return out;
      }
    }
  }

 private:
  Server::Impl::Conn& conn_;
  bhttp::request_parser<bhttp::buffer_body>& parser_;
  std::chrono::seconds timeout_;
  const bool tooLarge_;
  std::function<void()> onFail_;
  bool failed_ = false;
};

awaitable<void> Server::Impl::session(Loop& loop, tcp::socket sock, std::string peerIP) {
  ErrorCode ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  sock.non_blocking(true, ignored);  // so a direct write takes what fits and never waits
  Conn conn(*this, loop, std::move(sock), std::move(peerIP));
  bool first = true;
  bool drain = false;
  std::unique_ptr<PendingUpgrade> upgrade;
  while (!stopping_) {
    bhttp::request_parser<bhttp::empty_body> hp;
    hp.header_limit(static_cast<uint32_t>(opts_.maxHeaderBytes));
    hp.body_limit(boost::none);
    // Waiting for a request to begin uses the idle timeout; once its first bytes are in,
    // the whole header must arrive within the header timeout.
    if (first || conn.buffer().size() > 0) {
      conn.expiresAfter(opts_.headerTimeout);
    } else {
      conn.idleFor(opts_.idleTimeout);
    }
    first = false;
    auto [ec, n] = co_await bhttp::async_read_header(conn.socket(), conn.buffer(), hp, asTuple);
    conn.noDeadline();
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        co_await conn.send(plainResponse(431, "request header too large"));
        drain = true;
      } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                 ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        co_await conn.send(plainResponse(400, "bad request"));
        drain = true;
      }
      break;
    }
    if (!co_await exchange(conn, hp, drain, upgrade)) break;
  }
  if (upgrade && !stopping_) co_await webSocket(conn, *upgrade);
  if (drain && !stopping_) {
    co_await drainAndClose(conn);
  } else {
    conn.socket().shutdown(tcp::socket::shutdown_send, ignored);
    conn.socket().close(ignored);
  }
}

Request Server::Impl::requestFrom(const Conn& conn, const bhttp::request_header<>& msg) const {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  for (const auto& f : msg) req.headers.Add(std::string(f.name_string()), std::string(f.value()));
  std::string_view target = req.target;
  size_t q = target.find('?');
  req.path = PercentDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
  req.remoteAddr = conn.remoteAddr();
  req.clientIP = wire::ClientIP(conn.peerIP(), req.headers, opts_.trustedProxies);
  return req;
}

awaitable<bool> Server::Impl::exchange(Conn& conn, bhttp::request_parser<bhttp::empty_body>& hp, bool& drain,
                                       std::unique_ptr<PendingUpgrade>& upgrade) {
  auto start = std::chrono::steady_clock::now();
  auto& msg = hp.get();
  Request req = requestFrom(conn, msg);
  // Only origin-form targets are served.
  if (req.target.empty() || req.target[0] != '/') {
    co_await conn.send(plainResponse(400, "bad request"));
    drain = true;
    co_return false;
  }

  Router::Match match = router_.Find(req.method, req.path);
  const RouteOptions& ro = match.route->options;
  auto contentLength = hp.content_length();
  bool tooLarge = contentLength && *contentLength > ro.maxBody;
  // A buffered body must fit before anything runs. A streamed one is refused by its
  // reader, so the route's guards and handler still choose the answer (401 before 413).
  if (tooLarge && !ro.streamBody) {
    co_await conn.send(plainResponse(413, "request body too large"));
    drain = true;
    co_return false;
  }
  if (!tooLarge && bhttp::token_list(msg[bhttp::field::expect]).exists("100-continue")) {
    co_await conn.send("HTTP/1.1 100 Continue\r\n\r\n");
  }

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  req.ctx = ctx;
  bool keepAlive = msg.keep_alive();
  std::optional<bhttp::request<bhttp::empty_body>> upgradeRequest;
  if (bws::is_upgrade(msg)) upgradeRequest.emplace(msg);
  std::optional<bhttp::request_parser<bhttp::buffer_body>> streamParser;
  std::optional<StreamedBody> streamedBody;
  if (!ro.streamBody) {
    bhttp::request_parser<bhttp::string_body> bp(std::move(hp));
    bp.body_limit(ro.maxBody);
    if (!bp.is_done()) {
      conn.expiresAfter(opts_.bodyTimeout);
      auto [ec, n] = co_await bhttp::async_read(conn.socket(), conn.buffer(), bp, asTuple);
      conn.noDeadline();
      if (ec == bhttp::error::body_limit) {
        co_await conn.send(plainResponse(413, "request body too large"));
        drain = true;
        co_return false;
      }
      if (ec) co_return false;  // a truncated or malformed body: nothing to answer
    }
    req.body = std::move(bp.get().body());
  } else {
    streamParser.emplace(std::move(hp));
    streamParser->body_limit(ro.maxBody);
    // Each read of the socket takes at most the buffer's free room, and the buffer is
    // only as large as the header needed: without room a large body arrives in small reads.
    if (!tooLarge) conn.buffer().reserve(kStreamChunk);
    streamedBody.emplace(conn, *streamParser, opts_.bodyTimeout, tooLarge, cancel);
    req.bodyReader = &*streamedBody;
  }

  Writer::Sender sender;
  if (ro.mode != Mode::Inline) {
    sender = [&conn](std::string b) { return conn.sendBlocking(std::move(b)); };
  }
  Writer w(req.method == "HEAD", keepAlive, sender, cancel);
  co_await runHandler(conn, match, req, w, cancel);
  if (auto handler = w.takeUpgrade()) {
    cancel();
    int status = 101;
    if (!upgradeRequest || streamParser) {
      status = 426;
      co_await conn.send(plainResponse(426, "websocket upgrade required"));
    } else {
      upgrade = std::make_unique<PendingUpgrade>(
          PendingUpgrade{std::move(*upgradeRequest), std::move(handler), w.upgradeOptions()});
    }
    if (opts_.accessLog) {
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      log::Buffered(wire::AccessLine(req.clientIP, req.method, req.path, status, 0, us));
    }
    co_return false;
  }
  if (streamParser && !streamParser->is_done()) {
    w.setKeepAlive(false);
    drain = true;
  }
  bool ok = co_await sendAnswer(conn, w);
  cancel();
  if (opts_.accessLog) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    log::Buffered(wire::AccessLine(req.clientIP, req.method, req.path, w.Status(), w.BytesWritten(), us));
  }
  co_return ok&& w.keepAlive() && w.lengthKept();
}

awaitable<void> Server::Impl::runHandler(Conn& conn, const Router::Match& match, Request& req, Writer& w,
                                         const std::function<void()>& cancel) {
  auto serve = [&] {
    try {
      router_.Serve(w, req, match);
    } catch (const std::exception& e) {
      log::Printf("http: panic serving %s %s: %s", req.method, req.path, e.what());
      if (!w.Written()) WriteError(w, 500, "internal error");
      w.setKeepAlive(false);
    } catch (...) {
      log::Printf("http: panic serving %s %s", req.method, req.path);
      if (!w.Written()) WriteError(w, 500, "internal error");
      w.setKeepAlive(false);
    }
  };
  const RouteOptions& ro = match.route->options;
  if (ro.mode == Mode::Inline) {
    serve();
    co_return;
  }
  // While a handler without a streamed body runs, a read on the socket tells whether the
  // client went away (pipelined bytes merely end the watch).
  auto& socket = conn.socket();
  std::shared_ptr<bool> watching;
  if (!ro.streamBody) {
    watching = std::make_shared<bool>(true);
    socket.async_wait(tcp::socket::wait_read, [watching, cancel, fd = socket.native_handle()](ErrorCode ec) {
      if (ec || !*watching) return;
      char b;
      ssize_t r = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN)) cancel();
    });
  }
  auto& pool = ro.mode == Mode::Blocking ? workers_ : streams_;
  co_await asio::co_spawn(
      pool.get_executor(),
      [&]() -> awaitable<void> {
        serve();
        co_return;
      },
      use_awaitable);
  if (watching) {
    *watching = false;
    ErrorCode ignored;
    socket.cancel(ignored);
  }
}

awaitable<bool> Server::Impl::sendAnswer(Conn& conn, Writer& w) {
  if (w.failed()) co_return false;
  if (auto source = w.takePush()) {
    if (co_await conn.send(w.takePending())) co_return false;
    size_t pushed = 0;
    bool ended = co_await push(conn, *source, pushed);
    w.countPushed(pushed);
    co_return ended && !co_await conn.send(std::string(wire::kLastChunk));
  }
  std::string bytes = w.finish();
  co_return bytes.empty() || !co_await conn.send(std::move(bytes));
}

awaitable<bool> Server::Impl::push(Conn& conn, PushSource& source, size_t& sent) {
  // Shared with the source's waker and the watch for the client leaving, both of which
  // may outlive this frame.
  struct State {
    explicit State(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    std::atomic<bool> woken{false};
    bool gone = false;  // the client left; loop thread only
    bool done = false;  // this frame has returned; loop thread only
  };
  auto& socket = conn.socket();
  auto state = std::make_shared<State>(socket.get_executor());
  source.Start([state] {
    if (!state->woken.exchange(true)) asio::post(state->timer.get_executor(), [state] { state->timer.cancel(); });
  });
  socket.async_wait(tcp::socket::wait_read, [state, fd = socket.native_handle()](ErrorCode ec) {
    if (ec || state->done) return;
    char b;
    ssize_t r = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    // Bytes from the client end the watch; a departure then shows at the next write.
    if (r == 0 || (r < 0 && errno != EAGAIN)) {
      state->gone = true;
      state->timer.cancel();
    }
  });

  bool ended = false;
  std::string out;
  while (!stopping_ && !state->gone) {
    state->woken = false;
    out.clear();
    std::optional<PushSource::Clock::time_point> next;
    try {
      next = source.Pull(out);
    } catch (const std::exception& e) {
      log::Printf("http: pushed answer failed: %s", e.what());
      break;
    }
    if (!out.empty()) {
      sent += out.size();
      std::string chunk;
      wire::AppendChunk(chunk, out);
      if (co_await conn.send(std::move(chunk))) break;
    }
    if (!next) {
      ended = true;
      break;
    }
    if (state->woken || state->gone) continue;
    state->timer.expires_at(*next);
    co_await state->timer.async_wait(asTuple);
  }
  state->done = true;
  ErrorCode ignored;
  socket.cancel(ignored);
  co_return ended;
}

namespace {

using WsStream = bws::stream<tcp::socket&>;

// The sending side of one open WebSocket. Send and Close may come from any thread; the
// queue is taken by the writer coroutine on the connection's loop, which a Send wakes
// when it waits. Loop-only members are touched on the connection's loop alone.
class Channel final : public WebSocket, public std::enable_shared_from_this<Channel> {
 public:
  Channel(asio::any_io_executor loop, size_t maxQueued) : loop_(loop), max_(maxQueued) {}

  bool Send(std::string text) override {
    bool wake = false;
    {
      MutexLock lock(mu_);
      if (!open_ || closing_) return false;
      if (queued_ + text.size() > max_) {
        // The peer takes less than it is sent: its socket is backed up, so no close
        // frame could pass either.
        open_ = false;
        queue_.clear();
        queued_ = 0;
        asio::post(loop_, [self = shared_from_this()] { self->abort(); });
        return false;
      }
      queued_ += text.size();
      queue_.push_back(std::move(text));
      wake = std::exchange(waiting_, false);
    }
    if (wake) asio::post(loop_, [self = shared_from_this()] { self->wakeWriter(); });
    return true;
  }

  void Close(uint16_t code, std::string reason) override {
    bool wake = false;
    {
      MutexLock lock(mu_);
      if (!open_ || closing_) return;
      closing_ = true;
      reason_.code = code;
      reason_.reason = reason;
      wake = std::exchange(waiting_, false);
    }
    if (wake) asio::post(loop_, [self = shared_from_this()] { self->wakeWriter(); });
  }

  // Loop only. Sends the queue until the socket ends or a close frame has gone out.
  awaitable<void> writer(WsStream& ws) {
    while (true) {
      std::string msg;
      bool close = false;
      bool wait = false;
      {
        MutexLock lock(mu_);
        if (!open_) break;
        if (!queue_.empty()) {
          msg = std::move(queue_.front());
          queue_.pop_front();
          queued_ -= msg.size();
        } else if (closing_) {
          close = true;
        } else {
          waiting_ = true;
          wait = true;
        }
      }
      if (wait) {
        wake_->expires_at(asio::steady_timer::time_point::max());
        co_await wake_->async_wait(asTuple);
        continue;
      }
      if (close) {
        bws::close_reason reason;
        {
          MutexLock lock(mu_);
          reason = reason_;
        }
        co_await ws.async_close(reason, asTuple);
        break;
      }
      auto [ec, n] = co_await ws.async_write(asio::buffer(msg), asTuple);
      if (ec) {
        abort();
        break;
      }
    }
  }

  // Loop only: what the socket is served with; all of it lives in the serving coroutine,
  // since a handler may keep the channel after the server (and its loops) are gone.
  void attach(tcp::socket* socket, asio::steady_timer* wake, asio::steady_timer* writerDone) {
    socket_ = socket;
    wake_ = wake;
    writerDone_ = writerDone;
  }
  void writerFinished() {
    writerFinished_ = true;
    if (writerDone_) writerDone_->cancel();
  }
  // Loop only: stops the writer and waits for it.
  awaitable<void> stop() {
    {
      MutexLock lock(mu_);
      open_ = false;
      queue_.clear();
      queued_ = 0;
    }
    wakeWriter();
    if (!writerFinished_) {
      writerDone_->expires_at(asio::steady_timer::time_point::max());
      co_await writerDone_->async_wait(asTuple);
    }
    detach();
  }
  void markClosed() {
    {
      MutexLock lock(mu_);
      open_ = false;
      queue_.clear();
    }
    detach();
  }

 private:
  void wakeWriter() {
    if (wake_) wake_->cancel();
  }
  void detach() {
    socket_ = nullptr;
    wake_ = nullptr;
    writerDone_ = nullptr;
  }
  // Loop only: ends the socket at once; pending reads and writes fail.
  void abort() {
    if (!socket_) return;
    ErrorCode ignored;
    socket_->close(ignored);
  }

  // Set at construction.
  const asio::any_io_executor loop_;
  const size_t max_;
  // Loop only.
  tcp::socket* socket_ = nullptr;
  asio::steady_timer* wake_ = nullptr;
  asio::steady_timer* writerDone_ = nullptr;
  bool writerFinished_ = false;

  Mutex mu_;
  bool open_ GUARDED_BY(mu_) = true;
  bool closing_ GUARDED_BY(mu_) = false;
  bool waiting_ GUARDED_BY(mu_) = false;
  std::deque<std::string> queue_ GUARDED_BY(mu_);
  size_t queued_ GUARDED_BY(mu_) = 0;
  bws::close_reason reason_ GUARDED_BY(mu_);
};

// Calls Closed exactly once, also when the loop is destroyed with the socket open.
struct ClosedOnExit {
  WebSocketHandler& handler;
  Channel* channel = nullptr;
  bool opened = false;
  ~ClosedOnExit() {
    if (channel) channel->markClosed();
    if (!opened) return;
    try {
      handler.Closed();
    } catch (...) {
      log::Printf("http: WebSocket handler failed while closing");
    }
  }
};

}  // namespace

awaitable<void> Server::Impl::webSocket(Conn& conn, PendingUpgrade& up) {
  WebSocketHandler& handler = *up.handler;
  ClosedOnExit onExit{handler};
  WsStream ws(conn.socket());
  ws.set_option(bws::stream_base::timeout{up.options.handshakeTimeout, up.options.idleTimeout, true});
  ws.read_message_max(up.options.maxMessage);
  ws.auto_fragment(false);
  auto [aec] = co_await ws.async_accept(up.request, asTuple);
  if (aec) co_return;
  ws.text(true);
  auto ex = conn.socket().get_executor();
  auto channel = std::make_shared<Channel>(ex, up.options.maxQueuedBytes);
  asio::steady_timer wake(ex), writerDone(ex);
  channel->attach(&conn.socket(), &wake, &writerDone);
  onExit.channel = channel.get();
  asio::co_spawn(ex, channel->writer(ws), [channel](std::exception_ptr) { channel->writerFinished(); });

  auto guarded = [&](auto&& call) {
    try {
      call();
      return true;
    } catch (const std::exception& e) {
      log::Printf("http: WebSocket handler failed: %s", e.what());
    } catch (...) {
      log::Printf("http: WebSocket handler failed");
    }
    return false;
  };
  onExit.opened = true;
  bool ok = guarded([&] { handler.Open(channel); });
  beast::flat_buffer buf;
  while (ok && !stopping_) {
    auto [ec, n] = co_await ws.async_read(buf, asTuple);
    // Beast answers a message over the limit with close code 1009 itself.
    if (ec) break;
    std::string_view data(static_cast<const char*>(buf.data().data()), buf.size());
    bool text = ws.got_text();
    ok = guarded([&] { handler.Message(data, text); });
    buf.consume(buf.size());
    // A large message leaves a large buffer behind; idle sockets keep only a small one.
    if (buf.capacity() > 16 * 1024) buf.shrink_to_fit();
  }
  ErrorCode ignored;
  conn.socket().close(ignored);
  co_await channel->stop();
}

awaitable<void> Server::Impl::drainAndClose(Conn& conn) {
  auto& socket = conn.socket();
  ErrorCode ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  conn.expiresAfter(kDrainTime);
  std::vector<char> sink(16 * 1024);
  size_t total = 0;
  while (total < kDrainBytes && !stopping_) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), asTuple);
    if (ec) break;
    total += n;
  }
  conn.noDeadline();
  socket.close(ignored);
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}
Server::~Server() = default;
Result<> Server::Serve(int listenFd) { return impl_->Serve(listenFd); }
void Server::Shutdown() { impl_->Shutdown(); }

}  // namespace tw::http
