// The node's side of the coordination server's HTTP API: registering this machine with an
// account (Register), and the Client of one registered device, which proves its key for a
// bearer token and runs the device and contact operations with it.
//
// Thread-safety: a Client may be shared; its only mutable state is the cached token,
// guarded by mu_, which is never held while a request runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/mutex.hpp"
#include "base/time.hpp"
#include "nodelink/identity.hpp"

namespace tw::nodelink {

inline const Sentinel ErrNotLinked{"this machine is not linked to a coordinator"};
inline const Sentinel ErrWaitingForApproval{"this machine is waiting to be approved from another of your devices"};
inline const Sentinel ErrRevoked{"this machine has been revoked"};
inline const Sentinel ErrKeyRejected{"the coordinator rejected this machine's key"};

struct DeviceSummary {
  std::string id, name, publicKey, kind, syncAddress, status, fingerprint;
  bool online = false;
  std::optional<Time> lastSeenAt;
  Time createdAt;
};

struct ContactSummary {
  std::string id, userId, username, displayName, status, direction;
  bool blockedByMe = false;
  Time createdAt, updatedAt;
};

struct ContactDevice {
  std::string id, name, publicKey, fingerprint;
  bool online = false;
};

struct Registration {
  std::string deviceId;
  std::string status;
};

// Signs in to the server at `baseURL` and registers the identity's key as `deviceName`.
Result<Registration> Register(const Context& ctx, const std::string& baseURL, const std::string& username,
                              const std::string& password, const Identity& identity, const std::string& deviceName);

// The address service of the server at `baseURL`: its host with COORDINATOR_STUN_PORT
// (8081 when unset or empty), IPv6 in brackets; "" when the URL names no host.
std::string STUNAddrFor(const std::string& baseURL);

class Client {
 public:
  using Clock = std::function<Time()>;
  Client(const std::string& baseURL, std::string deviceId, std::shared_ptr<const Identity> identity, Clock clock = Now);

  // A bearer token: the cached one while its expiry is more than a minute away, else a
  // new one from a signed challenge.
  Result<std::string> Token(const Context& ctx);
  void ForgetToken();

  Result<std::vector<DeviceSummary>> ListDevices(const Context& ctx);
  Result<> ApproveDevice(const Context& ctx, const std::string& id);
  Result<> RevokeDevice(const Context& ctx, const std::string& id);
  Result<> DeleteDevice(const Context& ctx, const std::string& id);
  Result<std::vector<ContactSummary>> ListContacts(const Context& ctx);
  Result<ContactSummary> RequestContact(const Context& ctx, const std::string& username);
  Result<> AcceptContact(const Context& ctx, const std::string& id);
  Result<> BlockContact(const Context& ctx, const std::string& id);
  Result<> UnblockContact(const Context& ctx, const std::string& id);
  Result<> RemoveContact(const Context& ctx, const std::string& id);
  Result<std::vector<ContactDevice>> ContactDevices(const Context& ctx, const std::string& userId);

  const std::string& DeviceID() const { return deviceId_; }
  const std::string& BaseURL() const { return baseURL_; }

 private:
  // One authorised request; a rejected token is replaced and the request sent once more.
  Result<std::string> call(const Context& ctx, const char* method, const std::string& path, const std::string* body);
  Result<std::string> callOnce(const Context& ctx, const char* method, const std::string& path,
                               const std::string* body);

  // Set at construction.
  const std::string baseURL_;
  const std::string deviceId_;
  const std::shared_ptr<const Identity> identity_;
  const Clock clock_;

  Mutex mu_;
  std::string token_ GUARDED_BY(mu_);
  Time expires_ GUARDED_BY(mu_);
};

namespace internal {
// An answer of the server turned into its body or the error it stands for.
Result<std::string> Decode(long status, const std::string& body);
}  // namespace internal

}  // namespace tw::nodelink
