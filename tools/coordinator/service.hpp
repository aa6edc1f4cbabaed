// The rules of the coordination server: accounts and their sign-in, devices with their
// challenge and tokens, approval by an active device of the same account, and contacts.
// Presence (who is online, whose sockets to close) is asked of a Presence, which the hub
// implements.
//
// Thread-safety: every operation may be called from any thread. Sign-in, sign-up and
// adding a user hash with bcrypt and belong on a worker thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "coordinator/store.hpp"
#include "users/throttle.hpp"

namespace tw::coordinator {

inline const Sentinel ErrInvalid{"invalid request"};
inline const Sentinel ErrBadCredentials{"invalid user name or password"};
inline const Sentinel ErrThrottled{"too many failed sign-ins; try again later"};
inline const Sentinel ErrSignupClosed{"sign-up is closed on this server"};
inline const Sentinel ErrNotSignedIn{"not signed in"};
inline const Sentinel ErrBadToken{"invalid or expired token"};
inline const Sentinel ErrUnknownDevice{"unknown device"};
inline const Sentinel ErrBadChallenge{"unknown or expired challenge"};
inline const Sentinel ErrBadSignature{"signature check failed"};
inline const Sentinel ErrPending{"this device is waiting to be approved from another device of the account"};
inline const Sentinel ErrRevoked{"this device has been revoked"};
inline const Sentinel ErrKeyTaken{"this key is registered to another account"};
inline const Sentinel ErrNotPending{"only a pending device can be approved"};
inline const Sentinel ErrContactState{"the contact is not in a state that allows this"};
inline const Sentinel ErrSelfContact{"you cannot add yourself as a contact"};
inline const Sentinel ErrNotContact{"not an accepted contact"};

// The message signed to prove a key: "tarnwick/device-auth/v1:" + device id + ":" + nonce.
std::string DeviceAuthMessage(const std::string& deviceId, const std::string& nonce);

// What the service needs to know of sockets.
class Presence {
 public:
  virtual ~Presence() = default;
  virtual bool Online(const std::string& deviceId) = 0;
  // Closes the device's sockets at once.
  virtual void Disconnect(const std::string& deviceId) = 0;
  // Two accounts became, or stopped being, accepted contacts.
  virtual void ContactsChanged(const std::string& a, const std::string& b, bool linked) = 0;
};

struct ServiceOptions {
  std::chrono::seconds tokenTTL{3600};
  std::chrono::seconds sessionTTL{24 * 3600};
  std::chrono::seconds challengeTTL{60};
  size_t challengesPerDevice = 8;
  bool openSignup = false;
};

struct IssuedToken {
  std::string token;
  Time expiresAt;
};

// A device as the account's devices see it.
struct DeviceSummary {
  Device device;
  std::string fingerprint;
  bool online = false;
};

// A contact as one side of it sees it.
struct ContactSummary {
  Contact contact;
  Account other;
  std::string direction;  // "outgoing" or "incoming"
  bool blockedByMe = false;
};

struct ContactDevice {
  Device device;
  std::string fingerprint;
  bool online = false;
};

class Service {
 public:
  using Clock = std::function<Time()>;
  Service(Store& store, Presence& presence, ServiceOptions options = {}, Clock clock = Now);

  // Accounts and sessions.
  Result<Account> AddUser(const std::string& username, const std::string& password, const std::string& displayName);
  Result<Account> SignUp(const std::string& username, const std::string& password, const std::string& displayName);
  Result<Account> Login(const std::string& username, const std::string& password);
  // A new session for the account: the cookie's value.
  Result<std::string> NewSession(const std::string& accountId);
  Result<Account> SessionAccount(const std::string& cookie);
  Result<> EndSession(const std::string& cookie);

  // Devices.
  Result<Device> RegisterDevice(const Account& account, const std::string& name, const std::string& publicKey,
                                const std::string& kind, const std::string& syncAddress);
  Result<std::string> Challenge(const std::string& deviceId);
  Result<IssuedToken> Verify(const std::string& deviceId, const std::string& nonce, const std::string& signature);
  // The active device a bearer token belongs to.
  Result<Device> Authenticate(const std::string& token);
  Result<std::vector<DeviceSummary>> Devices(const Device& caller);
  Result<> Approve(const Device& caller, const std::string& id);
  Result<> Revoke(const Device& caller, const std::string& id);
  Result<> DeleteDevice(const Device& caller, const std::string& id);

  // Contacts.
  Result<std::vector<ContactSummary>> Contacts(const Device& caller);
  Result<ContactSummary> RequestContact(const Device& caller, const std::string& username);
  Result<> AcceptContact(const Device& caller, const std::string& id);
  Result<> BlockContact(const Device& caller, const std::string& id);
  Result<> UnblockContact(const Device& caller, const std::string& id);
  Result<> RemoveContact(const Device& caller, const std::string& id);
  Result<std::vector<ContactDevice>> ContactDevices(const Device& caller, const std::string& userId);

  // True when `from` may address `to`: the same account, or accepted contacts.
  Result<bool> MayAddress(const std::string& fromAccount, const std::string& toAccount);

  Store& store() { return store_; }
  const ServiceOptions& options() const { return options_; }

 private:
  Result<Account> createAccount(const std::string& username, const std::string& password,
                                const std::string& displayName);
  Result<Device> ownDevice(const Device& caller, const std::string& id);
  Result<Contact> contactOf(const Device& caller, const std::string& id);
  Result<ContactSummary> summarize(const std::string& me, const Contact& c);

  // Set at construction.
  Store& store_;
  Presence& presence_;
  const ServiceOptions options_;
  const Clock clock_;
  users::LoginThrottle throttle_;
};

}  // namespace tw::coordinator
