// The direct transport of a space runtime: one UDP socket carrying QUIC and control
// datagrams, address discovery through the coordinator's address service, hole punching
// after an offer and an answer have crossed the signalling connection, and QUIC
// connections pinned to the devices' Ed25519 keys.
//
// Lifetime: made with its runtime; Run serves incoming connections until its context
// ends; Close ends every connection and the socket. Thread-safety: every operation may be
// called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "nodelink/identity.hpp"
#include "nodesync/conn.hpp"

namespace tw::nodesync {

inline const Sentinel ErrNoAddress{"this machine has no usable network address"};
inline const Sentinel ErrNoUsablePeerAddress{"peer advertised no usable addresses"};
inline const Sentinel ErrSymmetricNAT{
    "could not open a direct path to the other machine — most likely both networks use symmetric NAT, which cannot "
    "be traversed without a relay"};
inline const Sentinel ErrNoAnswer{"the other machine did not answer — it may have just gone offline"};
inline const Sentinel ErrNoSTUNReply{"no reply from the address-discovery server"};

// Which devices may connect: the roster of the peers service.
class KnownKeys {
 public:
  struct Device {
    std::string id;
    std::string name;
  };
  virtual ~KnownKeys() = default;
  // The device holding this Ed25519 public key, if known.
  virtual std::optional<Device> Lookup(std::string_view publicKey) const = 0;
};

// Sends a signalling envelope to another device through the coordinator.
class EnvelopeSender {
 public:
  virtual ~EnvelopeSender() = default;
  // `payload` is JSON text.
  virtual Result<> SendEnvelope(const std::string& to, const std::string& type, const std::string& payload) = 0;
};

using PeerHandler = std::function<void(const Context& ctx, const std::string& deviceID, const std::string& deviceName,
                                       std::shared_ptr<Conn> conn)>;

struct Config {
  std::shared_ptr<const nodelink::Identity> Identity;
  std::shared_ptr<const KnownKeys> Known;
  // The address service as "host:port", or "" when there is none.
  std::function<std::string()> STUNAddr;
  std::function<std::string()> DeviceID;
  std::shared_ptr<EnvelopeSender> Signaller;
  PeerHandler Handler;
  uint16_t Port = 0;
};

class Transport {
 public:
  // Binds the UDP socket on all local addresses ("open sync socket: %w").
  static Result<std::unique_ptr<Transport>> New(Config cfg);
  ~Transport();  // Close()

  uint16_t Port() const;

  // Serves incoming connections until `ctx` ends: each one whose key Known admits is
  // handed to Handler on its own thread and closed when Handler returns.
  Result<> Run(const Context& ctx);
  // True while Run accepts connections.
  bool Serving() const;

  // Offer, answer, punch, connect.
  Result<std::shared_ptr<Conn>> Dial(const Context& ctx, const std::string& peerDeviceID,
                                     const std::string& peerPublicKey);
  // Connects to a published address without signalling or punching.
  Result<std::shared_ptr<Conn>> DialAddr(const Context& ctx, const std::string& address, const std::string& serverName,
                                         const std::string& peerPublicKey);

  // Takes a relayed signalling envelope: "sync-offer" and "sync-answer" are consumed,
  // every other type is ignored. `payload` is the envelope's raw JSON payload.
  void HandleEnvelope(std::string_view type, std::string_view from, std::string_view payload);

  // Ends every connection, the socket and the tasks answering offers. Idempotent.
  Result<> Close();

  // Own candidates: local interface addresses with the bound port, then the address the
  // address service reports.
  Result<std::vector<std::string>> Candidates(const Context& ctx);

  struct Impl;

 private:
  explicit Transport(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tw::nodesync
