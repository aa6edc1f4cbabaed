// What the coordination server keeps: accounts with their sign-in sessions, devices with
// their challenges and tokens, and contacts between accounts. One interface, so that a
// database shared by several instances can replace the embedded SQLite file; everything
// an instance must agree on with the others lives here (presence and relaying do not:
// see README.md).
//
// Thread-safety: implementations are safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::coordinator {

inline const Sentinel ErrNotFound{"not found"};
inline const Sentinel ErrUsernameTaken{"that user name is taken"};

struct Account {
  std::string id;
  std::string username;
  std::string displayName;
  std::string passwordHash;
  Time createdAt;
};

inline constexpr const char* kActive = "active";
inline constexpr const char* kPending = "pending";
inline constexpr const char* kRevoked = "revoked";

struct Device {
  std::string id;
  std::string accountId;
  std::string name;
  std::string publicKey;  // the raw 32-byte key in standard base64
  std::string kind;       // "node" or "web"
  std::string syncAddress;
  std::string status;  // kActive, kPending or kRevoked
  std::optional<Time> lastSeenAt;
  Time createdAt;
};

inline constexpr const char* kContactPending = "pending";
inline constexpr const char* kContactAccepted = "accepted";
inline constexpr const char* kContactBlocked = "blocked";

// One relation between two accounts, whichever asked first.
struct Contact {
  std::string id;
  std::string requesterId;
  std::string addresseeId;
  std::string status;       // kContactPending, kContactAccepted or kContactBlocked
  std::string blockedBy;    // the account that blocked, "" unless blocked
  std::string blockedFrom;  // the status before the block
  Time createdAt;
  Time updatedAt;
};

class Store {
 public:
  virtual ~Store() = default;

  // Accounts. User names are unique without regard to ASCII case.
  virtual Result<Account> CreateAccount(const std::string& username, const std::string& displayName,
                                        const std::string& passwordHash) = 0;
  virtual Result<Account> AccountByUsername(const std::string& username) = 0;
  virtual Result<Account> AccountByID(const std::string& id) = 0;

  // Sign-in sessions, kept by the digest of their cookie.
  virtual Result<> PutSession(const std::string& tokenHash, const std::string& accountId, Time expires) = 0;
  // The account of a session that has not expired at `now`; ErrNotFound otherwise.
  virtual Result<std::string> SessionAccount(const std::string& tokenHash, Time now) = 0;
  virtual Result<> DeleteSession(const std::string& tokenHash) = 0;

  // Registers a device. A key registered before is not registered again: the device that
  // holds it is answered instead, whichever account it belongs to. A new device is active
  // when its account has no active device yet, and pending otherwise, decided in the same
  // transaction as the insert.
  virtual Result<Device> RegisterDevice(const Device& device) = 0;
  virtual Result<Device> DeviceByID(const std::string& id) = 0;
  virtual Result<std::vector<Device>> DevicesOf(const std::string& accountId) = 0;
  virtual Result<> SetDeviceStatus(const std::string& id, const std::string& status) = 0;
  virtual Result<> TouchDevice(const std::string& id, Time at) = 0;
  // Removing a device, or revoking it, removes its tokens and challenges with it.
  virtual Result<> DeleteDevice(const std::string& id) = 0;

  // Challenges: single-use nonces for one device. Putting one drops the device's expired
  // ones and, past `maxPerDevice`, its oldest.
  virtual Result<> PutChallenge(const std::string& nonce, const std::string& deviceId, Time expires,
                                size_t maxPerDevice) = 0;
  // Removes the nonce; true when it was the device's and had not expired at `now`.
  virtual Result<bool> TakeChallenge(const std::string& nonce, const std::string& deviceId, Time now) = 0;

  // Device tokens, kept by their digest.
  virtual Result<> PutToken(const std::string& tokenHash, const std::string& deviceId, Time expires) = 0;
  // The device of a token that has not expired at `now`; ErrNotFound otherwise.
  virtual Result<Device> TokenDevice(const std::string& tokenHash, Time now) = 0;

  // Contacts.
  virtual Result<Contact> CreateContact(const std::string& requesterId, const std::string& addresseeId) = 0;
  virtual Result<Contact> ContactByID(const std::string& id) = 0;
  // The relation between two accounts in either direction; ErrNotFound when none.
  virtual Result<Contact> ContactBetween(const std::string& a, const std::string& b) = 0;
  virtual Result<std::vector<Contact>> ContactsOf(const std::string& accountId) = 0;
  virtual Result<> UpdateContact(const Contact& c) = 0;
  virtual Result<> DeleteContact(const std::string& id) = 0;
  // The accounts `accountId` has an accepted relation with.
  virtual Result<std::vector<std::string>> AcceptedContacts(const std::string& accountId) = 0;

  // Drops expired sessions, challenges and tokens.
  virtual Result<> Purge(Time now) = 0;
};

}  // namespace tw::coordinator
