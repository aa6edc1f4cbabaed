/*
 * A blocking WebSocket client on Boost.Beast. Each step is started asynchronously on a private
 * io_context and run for a bounded time, so a silent server cannot hang a test. After a timeout, a
 * failed read or Close, the broken flag makes later reads and writes return at once without
 * touching the socket.
 */
#include "testing/websocket_client.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tw::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

struct WsClient::Impl {
  asio::io_context ioc;
  ws::stream<tcp::socket> stream{ioc};
  // Set after a timeout, a failed read or Close; write and Read then fail immediately.
  bool broken = false;
  bool timedOut = false;

  bool write(const std::string& data, bool text) {
    if (broken) return false;
    stream.text(text);
    ErrorCode ec;
    stream.write(asio::buffer(data), ec);
    return !ec;
  }

  // Runs the started operation until `done` or the time passes.
  bool run(const bool& done, std::chrono::milliseconds timeout) {
    ioc.restart();
    // run_for returns once no work is left, i.e. the handler has run, or when the timeout passes.
    ioc.run_for(timeout);
    if (done) return true;
    broken = true;
    timedOut = true;
    ErrorCode ignored;
    // Closing the socket completes the pending operation with an error; the extra second of
    // running lets its handler run before the caller's locals, captured by reference, go out of
    // scope.
    beast::get_lowest_layer(stream).close(ignored);
    ioc.restart();
    ioc.run_for(std::chrono::seconds(1));
    return false;
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() = default;

WsClient::Handshake WsClient::Connect(int port, const std::string& path, const std::vector<std::string>& headers) {
  Handshake out;
  auto impl = std::make_unique<Impl>();
  ErrorCode ec;
  beast::get_lowest_layer(impl->stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return out;
  impl->stream.set_option(ws::stream_base::decorator([headers](ws::request_type& req) {
    for (const auto& h : headers) {
      auto colon = h.find(':');
      // Leading spaces after the colon are dropped, so "Authorization: Bearer t" sets
      // Authorization to "Bearer t".
      std::string value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.set(h.substr(0, colon), value);
    }
  }));
  ws::response_type res;
  bool done = false;
  // Status and body are recorded even when the handshake fails, so a refusal such as 401 reaches
  // the caller with a null client.
  impl->stream.async_handshake(res, "127.0.0.1:" + std::to_string(port), path, [&](ErrorCode e) {
    ec = e;
    done = true;
  });
  // A timed-out handshake returns status 0 and no client.
  if (!impl->run(done, std::chrono::seconds(5))) return out;
  out.status = static_cast<int>(res.result_int());
  out.body = res.body();
  if (ec) return out;
  out.client.reset(new WsClient(std::move(impl)));
  return out;
}

bool WsClient::Send(const std::string& text) { return impl_->write(text, true); }
bool WsClient::SendBinary(const std::string& bytes) { return impl_->write(bytes, false); }

std::optional<std::string> WsClient::Read(std::chrono::milliseconds timeout) {
  if (impl_->broken) return std::nullopt;
  beast::flat_buffer buf;
  ErrorCode ec;
  bool done = false;
  impl_->stream.async_read(buf, [&](ErrorCode e, size_t) {
    ec = e;
    done = true;
  });
  if (!impl_->run(done, timeout) || ec) {
    impl_->broken = true;
    return std::nullopt;
  }
  // Beast reads a whole message, all its frames, returned as bytes whether it came as text or
  // binary.
  return beast::buffers_to_string(buf.data());
}

bool WsClient::WaitClosed(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!impl_->broken) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Each Read gets only the time left, so the total wait stays within timeout.
    if (left.count() <= 0) return false;
    (void)Read(left);
  }
  // A socket that ended through a timeout rather than a close from the server counts as not
  // closed.
  return !impl_->timedOut;
}

// reason() holds the close frame received from the server; its code stays 0 when none came.
int WsClient::CloseCode() const { return impl_->stream.reason().code; }

void WsClient::Close() {
  if (impl_->broken) return;
  ErrorCode ec;
  // Sends a normal close frame synchronously; the client is marked broken even if that send fails.
  impl_->stream.close(ws::close_code::normal, ec);
  impl_->broken = true;
}

}  // namespace tw::testing
