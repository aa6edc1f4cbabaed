// A QUIC endpoint over one UDP socket that it shares with control datagrams. One I/O
// thread owns the socket and every connection's QUIC and TLS state; other threads reach
// it through a command queue and a doorbell. TLS 1.3 only, ALPN "tarnwick-sync/1", both
// sides present self-signed Ed25519 device certificates and are pinned by key: a client
// accepts only the key it dialled, a server only keys its authorizer admits. No session
// tickets, no resumption, no early data.
//
// Thread-safety: every public operation may be called from any thread. The control
// callback runs on the I/O thread and must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "devices/certificate.hpp"
#include "nodesync/conn.hpp"
#include "nodesync/control.hpp"

namespace tw::nodesync {

inline constexpr std::string_view kALPN = "tarnwick-sync/1";

class Endpoint {
 public:
  struct Options {
    uint16_t port = 0;
    // The certificate for each handshake (a fresh one per connection).
    std::function<Result<devices::TLSCertificate>()> certificate;
    // Called on the I/O thread with the bytes after the marker of each control datagram.
    std::function<void(std::string_view payload, const Addr& from)> onControl;
    // Hands the kernel batches of packets in one call, and takes joined datagrams from
    // it, where the kernel supports UDP segmentation and receive offload.
    bool segmentOffload = true;
  };
  // Decides whether a client with this Ed25519 key may connect; the error becomes the
  // server's record of the refusal (the client sees only a TLS alert).
  using Authorizer = std::function<Result<>(std::string_view publicKey)>;

  // Binds a dual-stack UDP socket (IPv4 only where IPv6 is unavailable) on all local
  // addresses and starts the I/O thread.
  static Result<std::unique_ptr<Endpoint>> Open(Options options);
  ~Endpoint();  // Close()

  uint16_t Port() const;
  // AF_INET6 (dual stack) or AF_INET.
  int Family() const;

  // Sends the marker and `json` to `to`; failures are ignored (datagrams may be lost).
  void SendControl(const Addr& to, std::string_view json);

  // Opens a connection to `to` whose server must present `expectedKey`. Returns once the
  // handshake is confirmed, so both sides have accepted each other's keys.
  Result<std::shared_ptr<Conn>> Connect(const Context& ctx, const Addr& to, const std::string& serverName,
                                        const std::string& expectedKey);

  // Starts accepting incoming connections (before this, and after StopListening, they
  // are dropped). `rejected` is told about each handshake the authorizer refused.
  void Listen(Authorizer authorize, std::function<void(const Error&)> rejected);
  void StopListening();
  bool Listening() const;
  // The next connection whose handshake completed with an admitted key.
  Result<std::shared_ptr<Conn>> Accept(const Context& ctx);

  // Closes every connection and the socket and joins the I/O thread. Idempotent.
  void Close();

  struct Impl;

 private:
  explicit Endpoint(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tw::nodesync
