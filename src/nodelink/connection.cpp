/*
 * Keeps one device's WebSocket to the coordinator open. Run loops over attempts with growing retry
 * delays. Each attempt fetches a bearer token, turns the base URL into a ws or wss target, dials
 * directly or through a CONNECT proxy, upgrades, and then runs a read loop and a write loop on its
 * own io_context. Outgoing envelopes pass through a bounded EnvelopeQueue whose waker cancels a
 * timer to rouse the write loop. Incoming ones update the ConnectionState shared under mu_ and go
 * to the registered handler on a task group. A watchdog thread per attempt stops the io_context
 * when nothing arrives before the read deadline.
 */
#include "nodelink/connection.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.hpp"
#include "nodelink/proxy.hpp"

namespace tw::nodelink {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using ErrorCode = boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Name resolution runs before this deadline is set; connecting, the proxy tunnel, TLS and the
// upgrade share this one budget.
constexpr auto kHandshakeTimeout = 45s;
// Each frame write must finish within this time, or the socket is closed.
constexpr auto kWriteTimeout = 10s;
// An attempt whose socket stayed up this long restarts the retry delays.
constexpr auto kLongConnection = 60s;

class SystemClock final : public ConnectionClock {
 public:
  Time Now() override { return tw::Now(); }
  // Returns true only when the whole wait ran its course; Run and the watchdog stop when it
  // returns false.
  bool Sleep(const Context& ctx, std::chrono::nanoseconds d) override { return !ctx.WaitFor(d); }
};

// hostHeader keeps the authority as written, port included, for the Host header and messages; host
// is the bare name used for DNS, SNI and certificate checks.
struct SocketURL {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string hostHeader;
  std::string target;
};

Result<SocketURL> parseSocketURL(const std::string& baseURL) {
  std::string url = baseURL;
  if (auto at = url.find("http"); at != std::string::npos) url.replace(at, 4, "ws");
  SocketURL out;
  std::string rest;
  if (url.starts_with("wss://")) {
    out.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return Unexpected(Errorf("nodelink: coordinator URL %q is neither http nor https", baseURL));
  }
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  // The query and fragment are dropped before the socket path is appended.
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  out.target = path + "/api/ws";
  out.hostHeader = authority;
  std::string portPart;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string::npos) return Unexpected(Errorf("nodelink: bad coordinator URL %q", baseURL));
    out.host = authority.substr(1, close - 1);
    // A port is taken only when ':' directly follows the closing bracket.
    if (close + 1 < authority.size() && authority[close + 1] == ':') portPart = authority.substr(close + 2);
  } else {
    // With no colon, substr(0, npos) keeps the whole authority as the host and the default port
    // applies.
    auto colon = authority.rfind(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string::npos) portPart = authority.substr(colon + 1);
  }
  if (out.host.empty()) return Unexpected(Errorf("nodelink: bad coordinator URL %q", baseURL));
  out.port = portPart.empty() ? (out.tls ? "443" : "80") : portPart;
  return out;
}

// Under a minute prints seconds alone, e.g. 45s; from a minute on prints minutes and the
// remainder, so 90s gives 1m30s and 60s gives 1m0s.
std::string durationText(std::chrono::seconds d) {
  if (d < 60s) return std::to_string(d.count()) + "s";
  return std::to_string(d.count() / 60) + "m" + std::to_string(d.count() % 60) + "s";
}

// Keeps the online lists free of duplicates when the same online notice arrives twice.
void addUnique(std::vector<std::string>& list, const std::string& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}
void removeAll(std::vector<std::string>& list, const std::string& v) { std::erase(list, v); }

// The `userId` of a contact notice's payload, "" when there is none.
std::string payloadUserId(const std::string& payload) {
  // Parsing runs without exceptions: malformed JSON yields a discarded value, which is not an
  // object, so the result is "".
  auto j = nlohmann::json::parse(payload, nullptr, false);
  if (!j.is_object()) return "";
  auto it = j.find("userId");
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::shared_ptr<ConnectionClock> SystemConnectionClock() { return std::make_shared<SystemClock>(); }

// Refuses without blocking once capacity_ items are held. The waker is copied under the lock but
// called after the lock is released, so mu_ is never held while it runs.
bool EnvelopeQueue::TryPush(signal::Envelope e) {
  std::function<void()> waker;
  {
    MutexLock lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(e));
    waker = waker_;
  }
  if (waker) waker();
  return true;
}

// Pops in FIFO order; returns nullopt when empty.
std::optional<signal::Envelope> EnvelopeQueue::TryPop() {
  MutexLock lock(mu_);
  if (items_.empty()) return std::nullopt;
  auto e = std::move(items_.front());
  items_.pop_front();
  return e;
}

// Set when an attempt connects and cleared with nullptr when it ends, so pushes made between
// attempts only queue.
void EnvelopeQueue::SetWaker(std::function<void()> waker) {
  MutexLock lock(mu_);
  waker_ = std::move(waker);
}

// Keys come out in insertion order, and lastError and connectedAt appear only when set. The
// replace handler substitutes invalid UTF-8 instead of throwing.
std::string ConnectionStateJSON(const ConnectionState& s) {
  nlohmann::ordered_json j;
  j["connected"] = s.connected;
  j["onlineDevices"] = s.onlineDevices;
  j["onlineContacts"] = s.onlineContacts;
  if (!s.lastError.empty()) j["lastError"] = s.lastError;
  if (s.connectedAt) j["connectedAt"] = FormatTime(*s.connectedAt);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Doubles up to a cap. From 1s this goes 2, 4, 8, 16, 32, 60, 60 seconds; while waiting for
// approval it goes 2, 4, 5, 5, so a pending machine retries at most every 5s.
std::chrono::seconds NextRetryDelay(std::chrono::seconds delay, const Error& err) {
  auto cap = Is(err, ErrWaitingForApproval) ? 5s : 60s;
  return std::min<std::chrono::seconds>(delay * 2, cap);
}

// Handlers run on the given task group, or on the connection's own group when none is given.
Connection::Connection(std::shared_ptr<Client> client, std::shared_ptr<EnvelopeQueue> outbound,
                       std::shared_ptr<ConnectionClock> clock, TaskGroup* handlerTasks)
    : client_(std::move(client)),
      outbound_(std::move(outbound)),
      clock_(std::move(clock)),
      handlerTasks_(handlerTasks ? handlerTasks : &ownTasks_) {}

// Each pass makes one attempt, records the disconnect with its error, sleeps and then grows the
// delay. The loop stops as soon as ctx ends, whether during the attempt or during the sleep.
void Connection::Run(const Context& ctx) {
  std::chrono::seconds delay = 1s;
  while (!ctx.Done()) {
    std::optional<Time> upSince;
    auto r = once(ctx, upSince);
    // Checked before setDisconnected so a shutdown is neither recorded nor logged as a failure.
    if (ctx.Done()) return;
    // The retry delay only grows while attempts fail; a connection that held for a while
    // shows the server is reachable, so the next outage starts again from the shortest wait.
    if (upSince && clock_->Now() - *upSince >= kLongConnection) delay = 1s;
    setDisconnected(r ? nullptr : &r.error());
    if (!r) {
      log::Printf("nodelink: coordinator connection: %s (retrying in %s)", r.error().message(), durationText(delay));
    }
    if (!clock_->Sleep(ctx, delay)) return;
    // The delay grows after the sleep, so the first failure waits 1s and the next one 2s.
    delay = r ? 1s : NextRetryDelay(delay, r.error());
  }
}

// What one attempt shares between its io_context, its silence watchdog and Run.
struct Connection::Attempt {
  // Each attempt gets a fresh io_context, so nothing from a failed socket carries over.
  asio::io_context ioc;
  // Atomic because the session writes it on the io thread while the watchdog reads it on its own
  // thread.
  std::atomic<int64_t> readDeadline{0};  // nanoseconds since the epoch on the connection's clock
  // Set by the watchdog and read by once only after the watchdog has been joined.
  std::atomic<bool> timedOut{false};
  std::optional<Error> failure;  // touched only on the io_context thread
};

namespace {

// Writes queued envelopes one frame at a time until the attempt fails; `wake` is
// cancelled whenever something is queued. Everything it refers to outlives the attempt's
// io_context run.
template <class Stream>
asio::awaitable<void> writeLoop(Stream& stream, EnvelopeQueue& outbound, std::shared_ptr<asio::steady_timer> wake,
                                std::optional<Error>& failure) {
  // One timer is reused for every frame's write deadline.
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  for (;;) {
    while (auto e = outbound.TryPop()) {
      std::string frame = signal::Encode(*e);
      deadline.expires_after(kWriteTimeout);
      // Shared with the timer handler, which can complete after this iteration, so a timeout close
      // can be told apart from any other write error.
      auto expired = std::make_shared<bool>(false);
      // If the write runs past kWriteTimeout, the handler closes the socket, which fails the
      // pending write. A cancelled timer passes an error code and does nothing.
      deadline.async_wait([&stream, expired](ErrorCode ec) {
        if (ec) return;
        *expired = true;
        ErrorCode ignored;
        beast::get_lowest_layer(stream).socket().close(ignored);
      });
      auto [ec, n] = co_await stream.async_write(asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
      deadline.cancel();
      if (ec) {
        // The first failure wins; the read side may already have recorded one.
        if (!failure) {
          failure = *expired ? Errorf("nodelink: write: timed out") : Errorf("nodelink: write: %s", ec.message());
        }
        ErrorCode ignored;
        beast::get_lowest_layer(stream).socket().close(ignored);
        co_return;
      }
    }
    if (failure) co_return;
    // Parks on wake with no expiry. A push (through the waker) or the end of the session cancels
    // the wait, and the loop drains again.
    wake->expires_at(asio::steady_timer::time_point::max());
    co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
    if (failure) co_return;
  }
}

template <class Stream>
asio::awaitable<void> session(Stream& stream, Connection& conn, EnvelopeQueue& outbound, ConnectionClock& clock,
                              std::shared_ptr<asio::steady_timer> wake, std::atomic<int64_t>& readDeadline,
                              std::optional<Error>& failure) {
  // Moves the read deadline kSilenceLimit past now; the watchdog in once polices it.
  auto touch = [&clock, &readDeadline] { readDeadline = (clock.Now() + kSilenceLimit).time_since_epoch().count(); };
  touch();
  // Pings and pongs count as signs of life, just like data frames.
  stream.control_callback([touch](ws::frame_type kind, beast::string_view) {
    if (kind == ws::frame_type::ping || kind == ws::frame_type::pong) touch();
  });
  stream.text(true);

  // Records only the first error and closes the socket, so a pending write in the write loop fails
  // too.
  auto fail = [&](Error e) {
    if (!failure) failure = std::move(e);
    ErrorCode ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  };

  // The write loop runs alongside this read loop on the same executor.
  asio::co_spawn(co_await asio::this_coro::executor, writeLoop(stream, outbound, wake, failure), asio::detached);

  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await stream.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      fail(Errorf("nodelink: read: %s", ec.message()));
      break;
    }
    touch();  // before the frame is handed on, so whoever sees it sees the silence restarted
    auto e = signal::Decode(beast::buffers_to_string(buffer.data()));
    // Emptied so the next read starts with a clean buffer.
    buffer.consume(buffer.size());
    if (!e) {
      fail(e.error());
      break;
    }
    // Runs on the io thread; forward hands the handler call off to a task.
    conn.Handle(*e);
  }
  // Both exits set failure first, so the woken write loop sees it and ends.
  wake->cancel();
}

// Asks the proxy for a tunnel to the coordinator; on success the socket carries the
// coordinator's bytes from then on.
asio::awaitable<void> tunnel(beast::tcp_stream& tcp, const SocketURL& url, const Proxy& proxy,
                             std::optional<Error>& failure) {
  // IPv6 hosts contain ':' and need brackets in the CONNECT target: host ::1 with port 443 gives
  // [::1]:443.
  const std::string authority =
      url.host.find(':') != std::string::npos ? "[" + url.host + "]:" + url.port : url.host + ":" + url.port;
  beast::http::request<beast::http::empty_body> req(beast::http::verb::connect, authority, 11);
  req.set(beast::http::field::host, authority);
  if (!proxy.authorization.empty()) req.set(beast::http::field::proxy_authorization, proxy.authorization);
  auto [wec, written] = co_await beast::http::async_write(tcp, req, asio::as_tuple(asio::use_awaitable));
  if (wec) {
    failure = Errorf("nodelink: proxy %s:%s: %s", proxy.host, proxy.port, wec.message());
    co_return;
  }
  // The answer to CONNECT has no body; the coordinator says nothing before the client does,
  // so nothing may follow the header yet.
  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::empty_body> parser;
  // The response to CONNECT has no body, so the parser is told to skip one.
  parser.skip(true);
  auto [rec, read] = co_await beast::http::async_read_header(tcp, buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (rec) {
    failure = Errorf("nodelink: proxy %s:%s: %s", proxy.host, proxy.port, rec.message());
    co_return;
  }
  const auto& res = parser.get();
  // Any 2xx status opens the tunnel; a 407, for example, is reported with its status and reason.
  if (res.result_int() / 100 != 2) {
    failure = Errorf("nodelink: proxy %s:%s refused a tunnel to %s: %d %s", proxy.host, proxy.port, authority,
                     res.result_int(), std::string(res.reason()));
  } else if (buffer.size() != 0) {
    failure = Errorf("nodelink: proxy %s:%s sent bytes before the tunnel was used", proxy.host, proxy.port);
  }
}

template <class Stream>
asio::awaitable<void> open(Stream& stream, const SocketURL& url, const std::optional<Proxy>& proxy,
                           const std::string& token, Client& client, std::optional<Error>& failure, bool& opened) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  // With a proxy, DNS and the TCP connect go to the proxy, and the coordinator's name travels only
  // in the CONNECT request.
  const std::string& dialHost = proxy ? proxy->host : url.host;
  auto [rec, endpoints] =
      co_await resolver.async_resolve(dialHost, proxy ? proxy->port : url.port, asio::as_tuple(asio::use_awaitable));
  if (rec) {
    failure = Errorf("nodelink: resolve %s: %s", dialHost, rec.message());
    co_return;
  }
  // One deadline covers connecting, the proxy's tunnel, TLS and the upgrade. The WebSocket
  // layer gets no timer of its own: one left running after a refused upgrade would hold the
  // attempt's io_context open until it fired.
  auto& tcp = beast::get_lowest_layer(stream);
  tcp.expires_after(kHandshakeTimeout);
  auto [cec, ep] = co_await tcp.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  if (cec) {
    failure = proxy ? Errorf("nodelink: connect to proxy %s:%s: %s", proxy->host, proxy->port, cec.message())
                    : Errorf("nodelink: connect to %s: %s", url.hostHeader, cec.message());
    co_return;
  }
  if (proxy) {
    co_await tunnel(tcp, url, *proxy, failure);
    if (failure) co_return;
  }
  // Only the TLS stream compiles this block; in the plain stream the next layer is the tcp_stream
  // itself.
  if constexpr (!std::is_same_v<typename Stream::next_layer_type, beast::tcp_stream>) {
    // Sends the host name as SNI so the server can present the matching certificate.
    if (!SSL_set_tlsext_host_name(stream.next_layer().native_handle(), url.host.c_str())) {
      failure = Errorf("nodelink: TLS server name %s", url.host);
      co_return;
    }
    // Rejects a certificate that does not match the host name, on top of the chain check set by
    // verify_peer.
    stream.next_layer().set_verify_callback(asio::ssl::host_name_verification(url.host));
    auto [tec] = co_await stream.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                              asio::as_tuple(asio::use_awaitable));
    if (tec) {
      failure = Errorf("nodelink: TLS handshake with %s: %s", url.hostHeader, tec.message());
      co_return;
    }
  }
  // Beast's own timeouts and pings are turned off: the tcp deadline covers the handshake and the
  // watchdog covers silence.
  stream.set_option(ws::stream_base::timeout{.handshake_timeout = ws::stream_base::none(),
                                             .idle_timeout = ws::stream_base::none(),
                                             .keep_alive_pings = false});
  // Every upgrade request carries the current bearer token.
  stream.set_option(ws::stream_base::decorator(
      [token](ws::request_type& req) { req.set(beast::http::field::authorization, "Bearer " + token); }));
  ws::response_type res;
  auto [hec] = co_await stream.async_handshake(res, url.hostHeader, url.target, asio::as_tuple(asio::use_awaitable));
  if (hec) {
    // A 401 drops the cached token, so the next attempt signs in again.
    if (res.result() == beast::http::status::unauthorized) client.ForgetToken();
    if (res.result_int() >= 400) {
      // A refusal reads like any other answer of the server: "pending" and "revoked" become
      // their errors, so the retry delays and the status shown follow them.
      auto refused = internal::Decode(res.result_int(), res.body());
      // If Decode still yields a body, only the status is reported; otherwise its error is wrapped
      // with %w so Is() keeps matching ErrWaitingForApproval or ErrRevoked.
      failure = refused ? Errorf("nodelink: open %s: the coordinator answered %d", url.target, res.result_int())
                        : Errorf("nodelink: open %s: %w", url.target, refused.error());
    } else {
      failure = Errorf("nodelink: open %s: %s", url.target, hec.message());
    }
    co_return;
  }
  // Tells drive that the upgrade succeeded and the session may start.
  opened = true;
}

}  // namespace

Result<> Connection::once(const Context& ctx, std::optional<Time>& upSince) {
  // A failure before dialing returns at once, without touching the connection state.
  TW_ASSIGN_OR_RETURN(auto token, client_->Token(ctx));
  TW_ASSIGN_OR_RETURN(auto url, parseSocketURL(client_->BaseURL()));
  TW_ASSIGN_OR_RETURN(auto proxy, ProxyFor(url.tls, url.host));

  // Shared with the watchdog thread and the waker, which can outlive this frame's locals.
  auto attempt = std::make_shared<Attempt>();
  auto [attemptCtx, cancel] = Context::WithCancel(ctx);
  std::weak_ptr<Attempt> weak = attempt;
  // Cancelling ctx or the attempt stops the io_context. The weak_ptr keeps this callback from
  // holding the attempt alive.
  auto cancelId = attemptCtx.OnCancel([weak] {
    if (auto a = weak.lock()) a->ioc.stop();
  });

  auto wake = std::make_shared<asio::steady_timer>(attempt->ioc);
  std::thread watchdog;
  // Runs only after a successful upgrade: it stamps upSince, sets the first read deadline,
  // publishes the connected state, installs the waker and starts the watchdog.
  auto connected = [&] {
    upSince = clock_->Now();
    attempt->readDeadline = (*upSince + kSilenceLimit).time_since_epoch().count();
    setConnected();
    // The waker runs on the pushing thread, so it posts the cancel to the io_context instead of
    // touching the timer from another thread.
    outbound_->SetWaker([attempt, wake] { asio::post(attempt->ioc, [wake] { wake->cancel(); }); });
    // After each sleep the watchdog rereads the deadline, because the session may have moved it
    // further out. Only a deadline that has truly passed stops the io_context.
    watchdog = std::thread([this, attempt, attemptCtx] {
      for (;;) {
        Time deadline{std::chrono::nanoseconds(attempt->readDeadline.load())};
        auto now = clock_->Now();
        if (now >= deadline) {
          attempt->timedOut = true;
          attempt->ioc.stop();
          return;
        }
        // Ends when attemptCtx is cancelled, which drive does once run returns.
        if (!clock_->Sleep(attemptCtx, deadline - now)) return;
      }
    });
  };

  // Runs the attempt until it ends, then tears it down: the watchdog stops, the socket
  // closes, and every pending operation completes before the stream goes away.
  auto drive = [&](auto& stream) {
    bool opened = false;
    asio::co_spawn(
        attempt->ioc,
        [&]() -> asio::awaitable<void> {
          co_await open(stream, url, proxy, token, *client_, attempt->failure, opened);
          // Clears the handshake deadline so it cannot close an open session later.
          beast::get_lowest_layer(stream).expires_never();
          if (!opened) co_return;
          connected();
          co_await session(stream, *this, *outbound_, *clock_, wake, attempt->readDeadline, attempt->failure);
          // Stops run even while the write loop is still parked on wake.
          attempt->ioc.stop();
        },
        asio::detached);
    attempt->ioc.run();
    // Cancelling attemptCtx ends the watchdog's sleep, so the join below cannot hang.
    cancel();
    attemptCtx.RemoveOnCancel(cancelId);
    if (watchdog.joinable()) watchdog.join();
    // Cleared so later pushes do not post to this attempt's io_context.
    outbound_->SetWaker(nullptr);
    ErrorCode ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
    wake->cancel();
    // Closing the socket and cancelling wake make the remaining operations complete with errors.
    // Restarting and running again lets those handlers and coroutine frames finish before the
    // stream and the timer are destroyed.
    attempt->ioc.restart();
    attempt->ioc.run();
  };

  if (url.tls) {
    // Peers are checked against the system's default certificate store.
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
    ws::stream<beast::ssl_stream<beast::tcp_stream>> stream(attempt->ioc, tls);
    drive(stream);
  } else {
    ws::stream<beast::tcp_stream> stream(attempt->ioc);
    drive(stream);
  }

  // upSince is set only if the attempt got connected, so only then is the state marked down here.
  if (upSince) setDisconnected(nullptr);
  // A timeout is reported ahead of the recorded failure, because the stop it caused also ends the
  // reads.
  if (attempt->timedOut) {
    const Error timeout = ErrReadTimeout;
    return Unexpected(Errorf("nodelink: read: %w", timeout));
  }
  if (ctx.Done()) return ctx.Err();
  if (attempt->failure) return Unexpected(*attempt->failure);
  return Unexpected(Errorf("nodelink: the coordinator socket ended"));
}

Result<> Connection::SendEnvelope(const std::string& to, const std::string& type, const std::string& payload) {
  // An empty payload is allowed; any other payload must parse as JSON.
  if (!payload.empty() && !nlohmann::json::accept(payload)) {
    return Unexpected(Errorf("nodelink: envelope payload is not JSON"));
  }
  {
    ReaderLock lock(mu_);
    // Refused when no attempt is open. Accepted envelopes are written by the write loop in queue
    // order.
    if (!state_.connected) return Unexpected(ErrNotConnected);
  }
  if (!outbound_->TryPush(signal::Envelope{.type = type, .to = to, .payload = payload})) {
    return Unexpected(ErrQueueFull);
  }
  return Ok();
}

// Returns a copy, so callers never hold mu_.
ConnectionState Connection::State() const {
  ReaderLock lock(mu_);
  return state_;
}

// A new handler applies only to envelopes forwarded after it is set.
void Connection::OnEnvelope(Handler handler) {
  WriterLock lock(mu_);
  handler_ = std::move(handler);
}

void Connection::setConnected() {
  WriterLock lock(mu_);
  state_.connected = true;
  state_.connectedAt = clock_->Now();
  state_.lastError.clear();
}

// Clears onlineDevices but keeps onlineContacts; a null err leaves the previous lastError in
// place.
void Connection::setDisconnected(const Error* err) {
  WriterLock lock(mu_);
  state_.connected = false;
  state_.onlineDevices.clear();
  if (err) state_.lastError = err->message();
}

// A welcome replaces both online lists from its payload. Device notices only update state and are
// not forwarded. Contact notices update state and are forwarded, like every other type.
void Connection::Handle(const signal::Envelope& e) {
  bool forwardIt = true;
  {
    WriterLock lock(mu_);
    if (e.type == "welcome") {
      state_.onlineDevices.clear();
      state_.onlineContacts.clear();
      // An empty payload is parsed as null, which is not an object, so both lists stay empty.
      auto j = nlohmann::json::parse(e.payload.empty() ? "null" : e.payload, nullptr, false);
      if (j.is_object()) {
        if (auto it = j.find("onlineDevices"); it != j.end() && it->is_array()) {
          for (const auto& d : *it) {
            if (d.is_string()) state_.onlineDevices.push_back(d.get<std::string>());
          }
        }
        if (auto it = j.find("onlineContactDevices"); it != j.end() && it->is_object()) {
          // The object's keys are taken as the online contacts' user ids.
          for (const auto& item : it->items()) state_.onlineContacts.push_back(item.key());
        }
      }
    } else if (e.type == "device-online") {
      // An empty sender is ignored rather than listed.
      if (!e.from.empty()) addUnique(state_.onlineDevices, e.from);
      forwardIt = false;
    } else if (e.type == "device-offline") {
      removeAll(state_.onlineDevices, e.from);
      forwardIt = false;
    } else if (e.type == "contact-online") {
      if (auto user = payloadUserId(e.payload); !user.empty()) addUnique(state_.onlineContacts, user);
    } else if (e.type == "contact-offline") {
      if (auto user = payloadUserId(e.payload); !user.empty()) removeAll(state_.onlineContacts, user);
    }
  }
  if (forwardIt) forward(e);
}

// Copies the handler under the read lock and calls it outside, on a task, so a slow handler
// neither holds mu_ nor blocks the io thread.
void Connection::forward(const signal::Envelope& e) {
  Handler handler;
  {
    ReaderLock lock(mu_);
    handler = handler_;
  }
  if (!handler) return;
  // A closing group refuses the task: the envelope arrived as its owner shut down.
  (void)handlerTasks_->Go([handler = std::move(handler), e](std::stop_token) { handler(e); });
}

}  // namespace tw::nodelink
