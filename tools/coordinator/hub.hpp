// Presence and relaying for the devices connected to this instance: one socket per device
// (a newer one replaces the older), "welcome" on joining, online and offline notices to
// the account's other devices and to its accepted contacts, and envelopes relayed with
// "from" set to the sender. A device may address its own account's devices and its
// accepted contacts' devices; anything else is answered with an error frame, exactly as
// an addressee that is not online.
//
// Bounds per socket: envelopes per second (a token bucket; a flood closes the socket with
// 1008), malformed frames (a run of them closes it), binary frames (closed with 1003);
// sockets per account (refused before the upgrade, and checked again on joining).
//
// Thread-safety: every operation may be called from any thread; mu_ guards the tables and
// is never held while the store is asked.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/mutex.hpp"
#include "coordinator/service.hpp"
#include "http/websocket.hpp"

namespace tw::coordinator {

struct HubLimits {
  size_t socketsPerAccount = 32;
  double envelopesPerSecond = 100;
  double envelopeBurst = 200;
  int maxBadFrames = 8;  // in a row
  // How long an accepted contact between two accounts is taken as known without asking
  // the store again (changes made through this instance take effect at once).
  std::chrono::seconds contactCacheTTL{30};
};

class Hub final : public Presence {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Hub(HubLimits limits = {}, Clock clock = std::chrono::steady_clock::now);
  ~Hub() override;

  // Set once before serving: the service whose store knows contacts and devices.
  void Attach(Service& service);

  // False when the account holds its share of sockets.
  bool HasRoom(const std::string& accountId);
  // The handler of a socket for the device.
  std::unique_ptr<http::WebSocketHandler> NewSocket(const Device& device);

  bool Online(const std::string& deviceId) override;
  void Disconnect(const std::string& deviceId) override;
  void ContactsChanged(const std::string& a, const std::string& b, bool linked) override;

  size_t OnlineDevices();

  class Socket;

 private:
  friend class Socket;
  struct Peer {
    std::string accountId;
    uint64_t conn = 0;
    std::shared_ptr<http::WebSocket> socket;
  };

  void join(Socket& s);
  void leave(Socket& s);
  void receive(Socket& s, std::string_view data, bool text);
  // The open sockets of an account's devices, except `skip`.
  std::vector<std::shared_ptr<http::WebSocket>> socketsOf(const std::string& accountId, const std::string& skip)
      REQUIRES(mu_);
  void notifyContacts(const std::string& accountId, std::string_view frame);
  Result<bool> mayAddress(const std::string& from, const std::string& to);

  // Set at construction (service_: once, before serving).
  const HubLimits limits_;
  const Clock clock_;
  Service* service_ = nullptr;

  Mutex mu_;
  uint64_t nextConn_ GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, Peer> peers_ GUARDED_BY(mu_);  // by device id
  std::unordered_map<std::string, std::unordered_set<std::string>> accounts_ GUARDED_BY(mu_);
  std::unordered_map<std::string, size_t> sockets_ GUARDED_BY(mu_);  // per account, joined or joining
  // Accepted contact pairs known from the store, until the time given.
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> contactCache_ GUARDED_BY(mu_);
};

}  // namespace tw::coordinator
