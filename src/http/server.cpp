#include "http/server.hpp"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <ctime>
#include <future>
#include <list>
#include <thread>

#include "base/log.hpp"
#include "http/response.hpp"

namespace tw::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

constexpr auto asTuple = asio::as_tuple(use_awaitable);
constexpr size_t kStreamChunk = 64 * 1024;

// The Date header, formatted at most once a second.
std::string httpDate() {
  thread_local time_t cachedAt = 0;
  thread_local std::string cached;
  time_t now = time(nullptr);
  if (now != cachedAt) {
    struct tm g;
    gmtime_r(&now, &g);
    char buf[64];
    size_t n = strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
    cached.assign(buf, n);
    cachedAt = now;
  }
  return cached;
}

// Header values come partly from outside input (file names, redirects): a CR or LF in
// them would split the response, so they are dropped.
void appendHeaderValue(std::string& out, std::string_view v) {
  for (char c : v) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
}

bool statusHasBody(int status) { return !(status < 200 || status == 204 || status == 304); }

bool isLoopbackIP(std::string_view ip) { return ip == "127.0.0.1" || ip == "::1"; }

// "http: IP METHOD PATH STATUS BYTES 1.234ms", put together by hand: it is written for
// every request.
std::string accessLine(const Request& req, int status, size_t bytes, std::chrono::microseconds took) {
  std::string out = "http: ";
  out.reserve(64 + req.path.size());
  out += req.clientIP;
  out += ' ';
  out += req.method;
  out += ' ';
  out += req.path;
  out += ' ';
  out += std::to_string(status);
  out += ' ';
  out += std::to_string(bytes);
  out += ' ';
  auto us = took.count();
  out += std::to_string(us / 1000);
  char frac[8];
  snprintf(frac, sizeof frac, ".%03dms", static_cast<int>(us % 1000));
  out += frac;
  return out;
}

std::string trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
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
      : router_(router),
        opts_(opts),
        workers_(opts.workerThreads),
        streams_(opts.streamThreads) {
    size_t n = opts.ioThreads ? opts.ioThreads : std::max(1u, std::thread::hardware_concurrency());
    for (size_t i = 0; i < n; ++i) loops_.push_back(std::make_unique<Loop>());
  }

  ~Impl() {
    Shutdown();
    workers_.join();
    streams_.join();
  }

  Result<> Serve(int fd) {
    boost::system::error_code ec;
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

 private:
  awaitable<void> acceptLoop(tcp::acceptor acceptor) {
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
      if (open_.load() >= opts_.maxConnections) {
        boost::system::error_code ignored;
        sock.close(ignored);
        continue;
      }
      ++open_;
      asio::co_spawn(loop.ioc, session(loop, std::move(sock)), [this](std::exception_ptr) { --open_; });
    }
  }

  // Timeouts are checked here, a few times a second, rather than by a timer per read and
  // write: re-arming the loop's timer twice per request costs more than the request.
  awaitable<void> sweepLoop(Loop& loop);

  awaitable<void> session(Loop& loop, tcp::socket sock);

  const Router& router_;
  const ServerOptions opts_;
  std::vector<std::unique_ptr<Loop>> loops_;
  asio::thread_pool workers_;
  asio::thread_pool streams_;
  std::atomic<size_t> open_{0};
  std::atomic<bool> stopping_{false};
};

// One connection; lives in its session coroutine on its loop. Handlers on other threads
// reach the socket only by posting to the loop and waiting for the result.
class Server::Impl::Conn {
 public:
  using Clock = std::chrono::steady_clock;

  Conn(Impl& server, Loop& loop, tcp::socket sock)
      : server_(server), loop_(loop), socket_(std::move(sock)), self_(loop.conns.insert(loop.conns.end(), this)) {}
  ~Conn() { loop_.conns.erase(self_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  tcp::socket& socket() { return socket_; }
  beast::flat_buffer& buffer() { return buffer_; }
  Impl& server() { return server_; }

  // The I/O started next must finish within `limit`, or the sweep cancels it.
  void expiresAfter(std::chrono::seconds limit) { deadline_ = Clock::now() + limit; }
  void noDeadline() { deadline_ = Clock::time_point::max(); }
  void sweep(Clock::time_point now) {
    if (now < deadline_) return;
    noDeadline();
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }

  // From a handler thread: runs `start(done)` on the connection's loop and waits for done(ec).
  template <class Start>
  boost::system::error_code runOnLoop(Start start) {
    auto promise = std::make_shared<std::promise<boost::system::error_code>>();
    auto future = promise->get_future();
    asio::post(loop_.ioc, [this, start = std::move(start), promise]() mutable {
      start([this, promise](boost::system::error_code ec) {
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
  boost::system::error_code sendBlocking(std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    return runOnLoop([this, data](auto done) {
      expiresAfter(server_.opts().writeTimeout);
      asio::async_write(socket_, asio::buffer(*data),
                        [data, done](boost::system::error_code ec, size_t) { done(ec); });
    });
  }

 private:
  Impl& server_;
  Loop& loop_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::list<Conn*>::iterator self_;
};

awaitable<void> Server::Impl::sweepLoop(Loop& loop) {
  asio::steady_timer timer(loop.ioc);
  while (!stopping_) {
    timer.expires_after(std::chrono::milliseconds(250));
    auto [ec] = co_await timer.async_wait(asTuple);
    if (ec) co_return;
    auto now = Conn::Clock::now();
    for (Conn* c : loop.conns) c->sweep(now);
  }
}

namespace {

// The answer to one request. Inline handlers' answers are collected and sent by the
// session; other handlers may Flush, which sends the header (chunked unless the handler
// set Content-Length) and everything written so far.
class Writer final : public ResponseWriter {
 public:
  using Sender = std::function<boost::system::error_code(std::string)>;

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
    if (head_ || !statusHasBody(status_)) return Ok();
    buf_.append(bytes);
    if (sender_ && buf_.size() >= kStreamChunk) return Flush();
    return Ok();
  }
  Result<> Flush() override {
    if (!sender_) return Ok();
    if (failed_) return Unexpected(ErrClientGone);
    if (status_ == 0) status_ = 200;
    std::string out;
    if (!headerSent_) {
      chunked_ = !headers_.Has("Content-Length") && statusHasBody(status_) && !head_;
      out = head(std::nullopt);
      headerSent_ = true;
    }
    appendBody(out, buf_);
    buf_.clear();
    if (out.empty()) return Ok();
    if (auto ec = sender_(std::move(out))) {
      failed_ = true;
      keepAlive_ = false;
      if (onFail_) onFail_();
      return Unexpected(Errorf("%s: %w", ec.message(), Error(ErrClientGone)));
    }
    return Ok();
  }
  int Status() const override { return status_ == 0 ? 200 : status_; }
  bool Written() const override { return status_ != 0; }
  size_t BytesWritten() const override { return bytes_; }

  // What is left to send once the handler has returned.
  std::string finish() {
    if (status_ == 0) status_ = 200;
    std::string out;
    if (!headerSent_) {
      out = head(bytes_);
      out += buf_;
    } else {
      appendBody(out, buf_);
      if (chunked_) out += "0\r\n\r\n";
    }
    buf_.clear();
    return out;
  }

  bool keepAlive() const {
    // A streamed answer without a length can only end with the connection.
    return keepAlive_ && !failed_ && (!headerSent_ || chunked_ || headers_.Has("Content-Length"));
  }
  // False when the answer went out with a length it then fell short of (or passed): the
  // client can only learn that from the connection closing.
  bool lengthKept() const {
    return !headerSent_ || chunked_ || head_ || !statusHasBody(status_) ||
           headers_.Get("Content-Length") == std::to_string(bytes_);
  }
  void setKeepAlive(bool v) { keepAlive_ = v; }
  bool failed() const { return failed_; }

 private:
  void appendBody(std::string& out, const std::string& data) {
    if (data.empty()) return;
    if (chunked_) {
      char size[24];
      int n = snprintf(size, sizeof size, "%zx\r\n", data.size());
      out.append(size, static_cast<size_t>(n));
      out += data;
      out += "\r\n";
    } else {
      out += data;
    }
  }

  // The status line and header; `length` is the body's size when it is known in full.
  std::string head(std::optional<size_t> length) {
    std::string out = "HTTP/1.1 ";
    out += std::to_string(status_);
    out += ' ';
    auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status_)));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    bool hasDate = false;
    for (const auto& f : headers_.Fields()) {
      if (EqualFold(f.name, "Transfer-Encoding") || EqualFold(f.name, "Connection")) continue;
      if (length && EqualFold(f.name, "Content-Length")) continue;
      hasDate = hasDate || EqualFold(f.name, "Date");
      appendHeaderValue(out, f.name);
      out += ": ";
      appendHeaderValue(out, f.value);
      out += "\r\n";
    }
    if (!hasDate) {
      out += "Date: ";
      out += httpDate();
      out += "\r\n";
    }
    if (statusHasBody(status_)) {
      if (length) {
        out += "Content-Length: ";
        out += std::to_string(*length);
        out += "\r\n";
      } else if (chunked_) {
        out += "Transfer-Encoding: chunked\r\n";
      }
    }
    if (!keepAlive()) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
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
};

std::string plainResponse(int status, std::string_view body) {
  Writer w(false, false, nullptr, nullptr);
  WriteError(w, status, body);
  return w.finish();
}

}  // namespace

// A streamed request body, read on a handler thread through the connection's loop.
class StreamedBody final : public BodyReader {
 public:
  StreamedBody(Server::Impl::Conn& conn, bhttp::request_parser<bhttp::buffer_body>& parser,
               std::chrono::seconds timeout, std::function<void()> onFail)
      : conn_(conn), parser_(parser), timeout_(timeout), onFail_(std::move(onFail)) {}

  Result<std::string> Read(size_t max) override {
    if (max == 0) max = kStreamChunk;
    while (true) {
      if (failed_) return Unexpected(ErrClientGone);
      if (parser_.is_done()) return std::string();
      std::string out(max, '\0');
      // Each hand-over between this thread and the connection's loop costs two context
      // switches: while the socket already holds more, it is read in the same hand-over.
      std::function<void(boost::system::error_code, size_t)> step;
      auto ec = conn_.runOnLoop([&](auto done) {
        auto& body = parser_.get().body();
        body.data = out.data();
        body.size = out.size();
        conn_.expiresAfter(timeout_);
        step = [this, done, &body, &step](boost::system::error_code ec, size_t) {
          if (ec == bhttp::error::need_buffer) ec = {};
          boost::system::error_code aec;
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

  bool failed() const { return failed_; }

 private:
  Server::Impl::Conn& conn_;
  bhttp::request_parser<bhttp::buffer_body>& parser_;
  std::chrono::seconds timeout_;
  std::function<void()> onFail_;
  bool failed_ = false;
};

awaitable<void> Server::Impl::session(Loop& loop, tcp::socket sock) {
  boost::system::error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  sock.non_blocking(true, ignored);  // so a direct write takes what fits and never waits
  std::string remote;
  std::string remoteIP;
  {
    auto ep = sock.remote_endpoint(ignored);
    remoteIP = ep.address().is_v4() || !ep.address().to_v6().is_v4_mapped()
                   ? ep.address().to_string()
                   : ep.address().to_v6().to_v4().to_string();
    remote = ep.address().is_v6() && remoteIP.find(':') != std::string::npos
                 ? "[" + remoteIP + "]:" + std::to_string(ep.port())
                 : remoteIP + ":" + std::to_string(ep.port());
  }
  Conn conn(*this, loop, std::move(sock));
  auto& socket = conn.socket();
  bool first = true;

  // An answer usually fits the socket's send buffer: written at once, it costs no trip
  // through the loop. Only what does not fit waits for the socket.
  auto sendAll = [&](std::string bytes) -> awaitable<boost::system::error_code> {
    boost::system::error_code ec;
    size_t sent = socket.write_some(asio::buffer(bytes), ec);
    if (!ec && sent == bytes.size()) co_return ec;
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
    if (ec) sent = 0;
    conn.expiresAfter(opts_.writeTimeout);
    auto [wec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data() + sent, bytes.size() - sent), asTuple);
    conn.noDeadline();
    co_return wec;
  };

  while (!stopping_) {
    bhttp::request_parser<bhttp::empty_body> hp;
    hp.header_limit(static_cast<uint32_t>(opts_.maxHeaderBytes));
    hp.body_limit(boost::none);
    // Waiting for a request to begin uses the idle timeout; once its first bytes are in,
    // the whole header must arrive within the header timeout.
    conn.expiresAfter(first || conn.buffer().size() > 0 ? opts_.headerTimeout : opts_.idleTimeout);
    first = false;
    auto [ec, n] = co_await bhttp::async_read_header(socket, conn.buffer(), hp, asTuple);
    conn.noDeadline();
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        co_await sendAll(plainResponse(431, "request header too large"));
      } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                 ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        co_await sendAll(plainResponse(400, "bad request"));
      }
      break;
    }
    auto start = std::chrono::steady_clock::now();
    auto& msg = hp.get();

    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& f : msg) req.headers.Add(std::string(f.name_string()), std::string(f.value()));
    std::string_view target = req.target;
    size_t q = target.find('?');
    req.path = PercentDecode(target.substr(0, q), false);
    if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
    req.remoteAddr = remote;
    req.clientIP = remoteIP;
    if (isLoopbackIP(remoteIP)) {
      std::string fwd = req.headers.Get("X-Forwarded-For");
      if (!fwd.empty()) {
        req.clientIP = trimSpaces(std::string_view(fwd).substr(0, fwd.find(',')));
      } else if (auto real = req.headers.Get("X-Real-IP"); !real.empty()) {
        req.clientIP = trimSpaces(real);
      }
    }
    bool keepAlive = msg.keep_alive();
    bool head = req.method == "HEAD";

    // Only origin-form targets are served.
    if (req.target.empty() || req.target[0] != '/') {
      co_await sendAll(plainResponse(400, "bad request"));
      break;
    }

    Router::Match match = router_.Find(req.method, req.path);
    const RouteOptions& ro = match.route->options;
    auto contentLength = hp.content_length();
    if (contentLength && *contentLength > ro.maxBody) {
      co_await sendAll(plainResponse(413, "request body too large"));
      break;
    }
    if (bhttp::token_list(msg[bhttp::field::expect]).exists("100-continue")) {
      co_await sendAll("HTTP/1.1 100 Continue\r\n\r\n");
    }

    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    req.ctx = ctx;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> streamParser;
    std::optional<StreamedBody> streamedBody;
    if (!ro.streamBody) {
      bhttp::request_parser<bhttp::string_body> bp(std::move(hp));
      bp.body_limit(ro.maxBody);
      if (!bp.is_done()) {
        conn.expiresAfter(opts_.bodyTimeout);
        auto [bec, bn] = co_await bhttp::async_read(socket, conn.buffer(), bp, asTuple);
        conn.noDeadline();
        if (bec == bhttp::error::body_limit) {
          co_await sendAll(plainResponse(413, "request body too large"));
          break;
        }
        if (bec) break;  // a truncated or malformed body: nothing to answer
      }
      req.body = std::move(bp.get().body());
    } else {
      streamParser.emplace(std::move(hp));
      streamParser->body_limit(ro.maxBody);
      // Each read of the socket takes at most the buffer's free room, and the buffer is
      // only as large as the header needed: without room a large body arrives in small reads.
      conn.buffer().reserve(kStreamChunk);
      streamedBody.emplace(conn, *streamParser, opts_.bodyTimeout, cancel);
      req.bodyReader = &*streamedBody;
    }

    std::string bytes;
    Writer::Sender sender;
    if (ro.mode != Mode::Inline) {
      sender = [&conn](std::string b) { return conn.sendBlocking(std::move(b)); };
    }
    Writer w(head, keepAlive, sender, cancel);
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

    if (ro.mode == Mode::Inline) {
      serve();
    } else {
      // While a handler without a streamed body runs, a read on the socket tells whether
      // the client went away (pipelined bytes merely end the watch).
      std::shared_ptr<bool> watching;
      if (!ro.streamBody) {
        watching = std::make_shared<bool>(true);
        socket.async_wait(tcp::socket::wait_read, [watching, cancel, &socket](boost::system::error_code ec) {
          if (ec || !*watching) return;
          char b;
          ssize_t r = ::recv(socket.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
          if (r == 0 || (r < 0 && errno != EAGAIN)) cancel();
        });
      }
      auto& pool = ro.mode == Mode::Blocking ? workers_ : streams_;
      co_await asio::co_spawn(
          pool.get_executor(), [&]() -> awaitable<void> { serve(); co_return; }, use_awaitable);
      if (watching) {
        *watching = false;
        socket.cancel(ignored);
      }
      if (streamParser && !streamParser->is_done()) w.setKeepAlive(false);
    }
    bytes = w.finish();
    bool ok = !w.failed();
    if (ok && !bytes.empty()) {
      auto wec = co_await sendAll(std::move(bytes));
      ok = !wec;
    }
    cancel();
    if (opts_.accessLog) {
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      log::Buffered(accessLine(req, w.Status(), w.BytesWritten(), us));
    }
    if (!ok || !w.keepAlive() || !w.lengthKept()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}
Server::~Server() = default;
Result<> Server::Serve(int listenFd) { return impl_->Serve(listenFd); }
void Server::Shutdown() { impl_->Shutdown(); }

}  // namespace tw::http
