// The link of one space to its coordination server: the stored binding (Link), and the
// Service that runs the device's Client and signalling Connection from it and offers the
// device and contact operations to the rest of the node.
//
// Thread-safety: every Service method may be called from any thread; mu_ is held only to
// read or swap the client, the connection and their companions, never across a request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/mutex.hpp"
#include "base/task_group.hpp"
#include "base/time.hpp"
#include "nodelink/client.hpp"
#include "nodelink/connection.hpp"
#include "nodelink/identity.hpp"

namespace tw::nodelink {

struct Link {
  std::string coordinatorUrl;
  std::string deviceId;
  std::string deviceName;
  Time linkedAt;
};

// Where a Service keeps its Link. Get fails with ErrNotLinked when there is none.
class LinkStore {
 public:
  virtual ~LinkStore() = default;
  virtual Result<> Delete(const Context& ctx) = 0;
  virtual Result<Link> Get(const Context& ctx) = 0;
  virtual Result<> Save(const Context& ctx, const Link& link) = 0;
};

struct LinkStatus {
  bool linked = false;
  std::string coordinatorUrl, deviceId, deviceName;
  std::string fingerprint, humanFingerprint;
  ConnectionState connection;
};
// The JSON answer of the link routes; empty URL, device id and name are left out.
std::string LinkStatusJSON(const LinkStatus& s);

class Service {
 public:
  Service(std::shared_ptr<LinkStore> repo, std::shared_ptr<const Identity> identity,
          std::shared_ptr<ConnectionClock> clock = SystemConnectionClock());
  // Stops the running connection and waits for it.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Connects with the stored link; without one there is nothing to start.
  Result<> Start(const Context& ctx);
  // Replaces the client and the connection with ones for `link`.
  void Connect(const Link& link);
  // Stops the connection and forgets the client.
  void Disconnect();

  void OnEnvelope(Connection::Handler handler);
  Result<> SendEnvelope(const std::string& to, const std::string& type, const std::string& payload);
  std::string DeviceID();
  std::string STUNAddr();
  std::vector<std::string> OnlineContacts();
  Result<LinkStatus> Status(const Context& ctx);

  Result<std::vector<DeviceSummary>> Devices(const Context& ctx);
  Result<> Approve(const Context& ctx, const std::string& id);
  Result<> Revoke(const Context& ctx, const std::string& id);
  Result<> Forget(const Context& ctx, const std::string& id);
  Result<std::vector<ContactSummary>> Contacts(const Context& ctx);
  Result<ContactSummary> RequestContact(const Context& ctx, const std::string& username);
  Result<> AcceptContact(const Context& ctx, const std::string& id);
  Result<> BlockContact(const Context& ctx, const std::string& id);
  Result<> UnblockContact(const Context& ctx, const std::string& id);
  Result<> RemoveContact(const Context& ctx, const std::string& id);
  Result<std::vector<ContactDevice>> ContactDevices(const Context& ctx, const std::string& userId);

 private:
  Result<std::shared_ptr<Client>> linkedClient();
  std::shared_ptr<Connection> connection();

  // Set at construction.
  const std::shared_ptr<LinkStore> repo_;
  const std::shared_ptr<const Identity> identity_;
  const std::shared_ptr<ConnectionClock> clock_;

  Mutex mu_;
  std::shared_ptr<Client> client_ GUARDED_BY(mu_);
  std::shared_ptr<Connection> conn_ GUARDED_BY(mu_);
  std::function<void()> cancel_ GUARDED_BY(mu_);
  Connection::Handler envelopeHandler_ GUARDED_BY(mu_);
  std::optional<Context> root_ GUARDED_BY(mu_);
  TaskGroup tasks_;
};

}  // namespace tw::nodelink
