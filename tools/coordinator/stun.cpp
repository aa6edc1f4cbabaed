/*
 * Answers stun control datagrams over UDP on one background thread. Start binds the socket, arms a
 * single asynchronous receive, then runs the io_context on its own thread. Each completed receive
 * hands the datagram and the sender's formatted address to StunAnswer, sends any answer back at
 * once, and re-arms. The destructor stops the context and joins that thread.
 */
#include "coordinator/stun.hpp"

#include <boost/asio.hpp>
#include <thread>

#include "base/log.hpp"
#include "base/rawjson.hpp"

namespace tw::coordinator {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using ErrorCode = boost::system::error_code;

std::optional<std::string> StunAnswer(std::string_view datagram, const std::string& mapped) {
  if (!datagram.starts_with(kControlMarker)) return std::nullopt;
  auto members = rawjson::ParseObject(datagram.substr(kControlMarker.size()));
  if (!members) return std::nullopt;
  bool stun = false;
  for (const auto& m : *members) {
    // The last "t" member wins, and a value that does not decode as a string counts as not "stun".
    if (m.key == "t") stun = rawjson::DecodeString(m.raw).value_or("") == "stun";
  }
  if (!stun) return std::nullopt;
  rawjson::ObjectWriter w;
  w.String("t", "stun-ok").String("mapped", mapped);
  return std::string(kControlMarker) + std::move(w).Finish();
}

namespace {

std::string candidate(const udp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = a.to_v6().to_v4();
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

}  // namespace

struct AddressService::Impl {
  asio::io_context ioc{1};
  udp::socket socket{ioc};
  std::array<char, 2048> buf{};
  udp::endpoint sender;
  std::thread thread;

  void receive() {
    socket.async_receive_from(asio::buffer(buf), sender, [this](ErrorCode ec, size_t n) {
      // A cancelled receive ends the loop; any other error still re-arms below.
      if (ec == asio::error::operation_aborted) return;
      if (!ec) {
        if (auto answer = StunAnswer(std::string_view(buf.data(), n), candidate(sender))) {
          ErrorCode ignored;
          // A failed send is ignored, and the request simply goes unanswered.
          socket.send_to(asio::buffer(*answer), sender, 0, ignored);
        }
      }
      receive();
    });
  }
};

AddressService::AddressService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AddressService::~AddressService() {
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t AddressService::Port() const {
  ErrorCode ec;
  return impl_->socket.local_endpoint(ec).port();
}

Result<std::unique_ptr<AddressService>> AddressService::Start(const std::string& bindAddr, const std::string& port) {
  auto impl = std::make_unique<Impl>();
  ErrorCode ec;
  std::string host = bindAddr;
  // "[::1]" becomes "::1"; an empty host binds every IPv4 interface.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";
  udp::endpoint ep;
  auto address = asio::ip::make_address(host, ec);
  // A literal address skips the resolver; a name uses its first resolved endpoint.
  if (!ec) {
    ep = udp::endpoint(address, static_cast<uint16_t>(std::stoi(port)));
  } else {
    udp::resolver resolver(impl->ioc);
    auto found = resolver.resolve(host, port, ec);
    if (ec || found.empty()) return Unexpected(Errorf("address service: resolve %q: %s", bindAddr, ec.message()));
    ep = found.begin()->endpoint();
  }
  impl->socket.open(ep.protocol(), ec);
  if (!ec) impl->socket.bind(ep, ec);
  if (ec) return Unexpected(Errorf("address service: listen on udp %s: %s", port, ec.message()));
  impl->receive();
  // The thread keeps a raw pointer because impl is moved into the AddressService, and the Impl
  // itself stays where it is.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->ioc.run(); });
  return std::unique_ptr<AddressService>(new AddressService(std::move(impl)));
}

}  // namespace tw::coordinator
