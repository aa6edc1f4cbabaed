/*
 * Implements the rules for accounts, sessions, devices and contacts over a Store, and tells a
 * Presence when a device must be dropped or two accounts link or unlink. Session cookies,
 * challenge nonces and device tokens are each 32 random bytes in raw URL base64; cookies and
 * tokens reach the store only as SHA-256 hex digests. A device gets a bearer token by asking
 * Challenge for a nonce, signing DeviceAuthMessage over it with its Ed25519 key and passing the
 * signature to Verify; Authenticate then maps the token back to an active device. Devices and
 * contacts of other accounts answer ErrNotFound, as if absent.
 */
#include "coordinator/service.hpp"

#include "auth/password.hpp"
#include "base/encoding.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/hash.hpp"
#include "db/db.hpp"
#include "devices/fingerprint.hpp"
#include "http/listen.hpp"

namespace tw::coordinator {

namespace {

constexpr size_t kMaxUsername = 64;
constexpr size_t kMinPassword = 8;
constexpr size_t kMaxPassword = 72;  // bcrypt's limit
constexpr size_t kMaxName = 100;     // characters of display and device names

// The message is kept while ErrInvalid stays wrapped, so callers can still test the kind with Is.
Error invalid(const char* what) { return Errorf("%s: %w", what, Error(ErrInvalid)); }

bool validUsername(const std::string& s) {
  if (s.empty() || s.size() > kMaxUsername) return false;
  // Checked byte by byte, so any byte outside ASCII letters, digits and the three marks refuses
  // the name.
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// A name people read: 1 to kMaxName characters of valid UTF-8 without control characters.
bool validName(const std::string& s) {
  // 100 UTF-8 characters take at most 400 bytes, so longer strings are refused before counting.
  // The control check looks at single bytes; bytes of multibyte characters are all 0x80 or above
  // and pass it.
  if (s.empty() || s.size() > kMaxName * 4 || !utf8::Valid(s)) return false;
  if (utf8::Count(s) > kMaxName) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

Result<std::string> newSecret() {
  TW_ASSIGN_OR_RETURN(auto bytes, RandomBytes(32));
  // 32 bytes give 43 characters without padding.
  return Base64Encode(bytes, Base64::RawURL);
}

// Cookies and tokens are stored and looked up by this digest; the secret itself is returned only
// to its caller.
std::string digest(const std::string& secret) { return crypto::Sha256Hex(secret); }

bool isParty(const Contact& c, const std::string& account) {
  return c.requesterId == account || c.addresseeId == account;
}
std::string otherParty(const Contact& c, const std::string& me) {
  return c.requesterId == me ? c.addresseeId : c.requesterId;
}

}  // namespace

// The fixed prefix and the device id are part of what is signed, so a signature over a nonce
// verifies only for the device it names.
std::string DeviceAuthMessage(const std::string& deviceId, const std::string& nonce) {
  return "tarnwick/device-auth/v1:" + deviceId + ":" + nonce;
}

Service::Service(Store& store, Presence& presence, ServiceOptions options, Clock clock)
    : store_(store), presence_(presence), options_(options), clock_(clock), throttle_(clock) {}

Result<Account> Service::createAccount(const std::string& username, const std::string& password,
                                       const std::string& displayName) {
  // All checks run before hashing, so refused input costs no hash. An empty display name is
  // replaced by the user name.
  if (!validUsername(username)) {
    return Unexpected(invalid("a user name is 1 to 64 letters, digits, dots, dashes or underscores"));
  }
  if (password.size() < kMinPassword || password.size() > kMaxPassword) {
    return Unexpected(invalid("a password is 8 to 72 bytes"));
  }
  std::string display = displayName.empty() ? username : displayName;
  if (!validName(display)) return Unexpected(invalid("a display name is 1 to 100 characters"));
  auto hash = auth::HashPassword(password);
  // A hashing failure is reported as invalid input.
  if (!hash) return Unexpected(Errorf("%v: %w", hash.error(), Error(ErrInvalid)));
  return store_.CreateAccount(username, display, *hash);
}

Result<Account> Service::AddUser(const std::string& username, const std::string& password,
                                 const std::string& displayName) {
  return createAccount(username, password, displayName);
}

Result<Account> Service::SignUp(const std::string& username, const std::string& password,
                                const std::string& displayName) {
  if (!options_.openSignup) return Unexpected(ErrSignupClosed);
  return createAccount(username, password, displayName);
}

Result<Account> Service::Login(const std::string& username, const std::string& password) {
  // A name that must still wait is refused before the store is asked; failures and successes are
  // counted per user name.
  if (throttle_.Wait(username).count() > 0) return Unexpected(ErrThrottled);
  auto account = store_.AccountByUsername(username);
  if (!account && !Is(account.error(), ErrNotFound)) return Unexpected(account.error());
  // An unknown name costs a hash check too, so that timing does not tell names apart.
  static const std::string kDecoy = auth::HashPassword("decoy password for unknown names").value_or("");
  // The hash check comes before has_value, so unknown names pay for one check too. Store errors
  // other than not-found were already returned.
  bool ok = auth::CheckPassword(account ? account->passwordHash : kDecoy, password) && account.has_value();
  if (!ok) {
    throttle_.Failure(username);
    return Unexpected(ErrBadCredentials);
  }
  throttle_.Success(username);
  return std::move(*account);
}

Result<std::string> Service::NewSession(const std::string& accountId) {
  TW_ASSIGN_OR_RETURN(auto cookie, newSecret());
  // The session expires sessionTTL after now; the store holds only its digest.
  TW_TRY(store_.PutSession(digest(cookie), accountId, clock_() + options_.sessionTTL));
  return cookie;
}

Result<Account> Service::SessionAccount(const std::string& cookie) {
  // Missing cookies, unknown or expired sessions, and sessions whose account is gone all read as
  // ErrNotSignedIn; other store errors pass through.
  if (cookie.empty()) return Unexpected(ErrNotSignedIn);
  auto id = store_.SessionAccount(digest(cookie), clock_());
  if (!id) {
    if (Is(id.error(), ErrNotFound)) return Unexpected(ErrNotSignedIn);
    return Unexpected(id.error());
  }
  auto account = store_.AccountByID(*id);
  if (!account && Is(account.error(), ErrNotFound)) return Unexpected(ErrNotSignedIn);
  return account;
}

Result<> Service::EndSession(const std::string& cookie) {
  // Signing out without a cookie succeeds and changes nothing.
  if (cookie.empty()) return Ok();
  return store_.DeleteSession(digest(cookie));
}

Result<Device> Service::RegisterDevice(const Account& account, const std::string& name, const std::string& publicKey,
                                       const std::string& kind, const std::string& syncAddress) {
  if (!validName(name)) return Unexpected(invalid("a device name is 1 to 100 characters"));
  auto key = Base64Decode(publicKey);
  if (!key || key->size() != crypto::kEd25519PublicKeySize) {
    return Unexpected(invalid("publicKey must be a 32-byte Ed25519 key in standard base64"));
  }
  std::string k = kind.empty() ? "node" : kind;
  if (k != "node" && k != "web") return Unexpected(invalid("kind must be \"node\" or \"web\""));
  if (!syncAddress.empty()) {
    std::string host, port;
    // At most 255 bytes, split into a non-empty host and a non-empty port.
    if (syncAddress.size() > 255 || !http::SplitHostPort(syncAddress, host, port) || host.empty() || port.empty()) {
      return Unexpected(invalid("syncAddress must be host:port"));
    }
  }
  Device d;
  d.accountId = account.id;
  d.name = name;
  // The decoded key is encoded again, so the store holds it in one spelling whatever the client
  // sent.
  d.publicKey = Base64Encode(*key);
  d.kind = k;
  d.syncAddress = syncAddress;
  TW_ASSIGN_OR_RETURN(auto registered, store_.RegisterDevice(d));
  // The store can answer with a device of another account for this key; that case is refused as
  // ErrKeyTaken.
  if (registered.accountId != account.id) return Unexpected(ErrKeyTaken);
  return registered;
}

Result<std::string> Service::Challenge(const std::string& deviceId) {
  auto device = store_.DeviceByID(deviceId);
  if (!device) {
    if (Is(device.error(), ErrNotFound)) return Unexpected(ErrUnknownDevice);
    return Unexpected(device.error());
  }
  // Only active devices get a nonce; pending and revoked ones are told apart so the client can
  // show why. The store is given challengesPerDevice along with the nonce.
  if (device->status == kPending) return Unexpected(ErrPending);
  if (device->status == kRevoked) return Unexpected(ErrRevoked);
  TW_ASSIGN_OR_RETURN(auto nonce, newSecret());
  TW_TRY(store_.PutChallenge(nonce, deviceId, clock_() + options_.challengeTTL, options_.challengesPerDevice));
  return nonce;
}

Result<IssuedToken> Service::Verify(const std::string& deviceId, const std::string& nonce,
                                    const std::string& signature) {
  if (deviceId.empty() || nonce.empty() || signature.empty()) {
    return Unexpected(invalid("deviceId, nonce and signature are required"));
  }
  // The nonce is checked first, so an unknown or stale one fails as ErrBadChallenge before any
  // signature work.
  TW_ASSIGN_OR_RETURN(bool fresh, store_.TakeChallenge(nonce, deviceId, clock_()));
  if (!fresh) return Unexpected(ErrBadChallenge);
  auto device = store_.DeviceByID(deviceId);
  if (!device) {
    if (Is(device.error(), ErrNotFound)) return Unexpected(ErrUnknownDevice);
    return Unexpected(device.error());
  }
  auto key = Base64Decode(device->publicKey);
  auto sig = Base64Decode(signature);
  if (!key || !sig || !crypto::Ed25519Verify(*key, DeviceAuthMessage(deviceId, nonce), *sig)) {
    return Unexpected(ErrBadSignature);
  }
  // The status is checked after the signature, so only the holder of the key learns that the
  // device is pending or revoked; a device revoked since its challenge is refused here.
  if (device->status == kPending) return Unexpected(ErrPending);
  if (device->status == kRevoked) return Unexpected(ErrRevoked);
  TW_ASSIGN_OR_RETURN(auto token, newSecret());
  Time expires = clock_() + options_.tokenTTL;
  // The caller gets the token and its expiry; the store keeps only the digest.
  TW_TRY(store_.PutToken(digest(token), deviceId, expires));
  return IssuedToken{token, expires};
}

Result<Device> Service::Authenticate(const std::string& token) {
  if (token.empty()) return Unexpected(ErrBadToken);
  auto device = store_.TokenDevice(digest(token), clock_());
  if (!device) {
    if (Is(device.error(), ErrNotFound)) return Unexpected(ErrBadToken);
    return Unexpected(device.error());
  }
  // The status is checked on every request, so a revoked device is refused even while its token
  // has not expired.
  if (device->status == kPending) return Unexpected(ErrPending);
  if (device->status == kRevoked) return Unexpected(ErrRevoked);
  return device;
}

Result<std::vector<DeviceSummary>> Service::Devices(const Device& caller) {
  TW_ASSIGN_OR_RETURN(auto devices, store_.DevicesOf(caller.accountId));
  std::vector<DeviceSummary> out;
  out.reserve(devices.size());
  for (auto& d : devices) {
    bool online = presence_.Online(d.id);
    // A key that does not decode gives the fingerprint of an empty input instead of failing the
    // listing.
    std::string fp = devices::Fingerprint(Base64Decode(d.publicKey).value_or(""));
    out.push_back(DeviceSummary{std::move(d), std::move(fp), online});
  }
  return out;
}

Result<Device> Service::ownDevice(const Device& caller, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto d, store_.DeviceByID(id));
  // Another account's device is not told apart from one that does not exist.
  if (d.accountId != caller.accountId) return Unexpected(ErrNotFound);
  return d;
}

Result<> Service::Approve(const Device& caller, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto d, ownDevice(caller, id));
  // Approving an active device succeeds again; a revoked one cannot be approved and answers
  // ErrNotPending.
  if (d.status == kActive) return Ok();
  if (d.status != kPending) return Unexpected(ErrNotPending);
  return store_.SetDeviceStatus(id, kActive);
}

Result<> Service::Revoke(const Device& caller, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto d, ownDevice(caller, id));
  // The status is stored before disconnecting, so a socket of this device that is still joining
  // fails join's status check.
  TW_TRY(store_.SetDeviceStatus(d.id, kRevoked));
  presence_.Disconnect(d.id);
  return Ok();
}

Result<> Service::DeleteDevice(const Device& caller, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto d, ownDevice(caller, id));
  TW_TRY(store_.DeleteDevice(d.id));
  presence_.Disconnect(d.id);
  return Ok();
}

Result<ContactSummary> Service::summarize(const std::string& me, const Contact& c) {
  TW_ASSIGN_OR_RETURN(auto other, store_.AccountByID(otherParty(c, me)));
  // The password hash is cleared so it never travels in a contact summary.
  other.passwordHash.clear();
  // "outgoing" when the caller made the request; the flag is true only when the caller set the
  // block.
  return ContactSummary{c, std::move(other), c.requesterId == me ? "outgoing" : "incoming", c.blockedBy == me};
}

Result<std::vector<ContactSummary>> Service::Contacts(const Device& caller) {
  TW_ASSIGN_OR_RETURN(auto contacts, store_.ContactsOf(caller.accountId));
  std::vector<ContactSummary> out;
  for (const auto& c : contacts) {
    // A single failed account lookup fails the whole list.
    TW_ASSIGN_OR_RETURN(auto s, summarize(caller.accountId, c));
    out.push_back(std::move(s));
  }
  return out;
}

Result<ContactSummary> Service::RequestContact(const Device& caller, const std::string& username) {
  if (username.empty()) return Unexpected(invalid("username is required"));
  TW_ASSIGN_OR_RETURN(auto target, store_.AccountByUsername(username));
  if (target.id == caller.accountId) return Unexpected(ErrSelfContact);
  auto existing = store_.ContactBetween(caller.accountId, target.id);
  if (existing) {
    // Asking someone who already asked us accepts their request.
    if (existing->status == kContactPending && existing->addresseeId == caller.accountId) {
      existing->status = kContactAccepted;
      TW_TRY(store_.UpdateContact(*existing));
      presence_.ContactsChanged(caller.accountId, target.id, true);
      // Reread after the update so the summary shows the row as the store now holds it.
      TW_ASSIGN_OR_RETURN(*existing, store_.ContactByID(existing->id));
    }
    return summarize(caller.accountId, *existing);
  }
  // Only not-found leads to a new request; any other store error is returned.
  if (!Is(existing.error(), ErrNotFound)) return Unexpected(existing.error());
  auto created = store_.CreateContact(caller.accountId, target.id);
  if (!created) {
    // Both asked at the same moment: the other request won the insert.
    if (db::IsUniqueViolation(created.error())) return Unexpected(ErrContactState);
    return Unexpected(created.error());
  }
  return summarize(caller.accountId, *created);
}

Result<Contact> Service::contactOf(const Device& caller, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, store_.ContactByID(id));
  // A relation the caller is not part of reads as absent.
  if (!isParty(c, caller.accountId)) return Unexpected(ErrNotFound);
  return c;
}

Result<> Service::AcceptContact(const Device& caller, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, contactOf(caller, id));
  if (c.status == kContactAccepted) return Ok();
  // Only the addressee accepts a pending request; accepting an accepted one succeeds and changes
  // nothing.
  if (c.status != kContactPending || c.addresseeId != caller.accountId) return Unexpected(ErrContactState);
  c.status = kContactAccepted;
  TW_TRY(store_.UpdateContact(c));
  presence_.ContactsChanged(c.requesterId, c.addresseeId, true);
  return Ok();
}

Result<> Service::BlockContact(const Device& caller, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, contactOf(caller, id));
  if (c.status == kContactBlocked) {
    // Blocking twice from the same side succeeds; the other side cannot block a relation it is
    // blocked in.
    return c.blockedBy == caller.accountId ? Result<>(Ok()) : Result<>(Unexpected(ErrContactState));
  }
  bool wasAccepted = c.status == kContactAccepted;
  // The status before the block is kept so unblocking can restore it: accepted, then blocked, then
  // unblocked returns to accepted and announces both sides as online again.
  c.blockedFrom = c.status;
  c.status = kContactBlocked;
  c.blockedBy = caller.accountId;
  TW_TRY(store_.UpdateContact(c));
  if (wasAccepted) presence_.ContactsChanged(c.requesterId, c.addresseeId, false);
  return Ok();
}

Result<> Service::UnblockContact(const Device& caller, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, contactOf(caller, id));
  if (c.status != kContactBlocked || c.blockedBy != caller.accountId) return Unexpected(ErrContactState);
  // An empty blockedFrom restores the relation as pending.
  c.status = c.blockedFrom.empty() ? kContactPending : c.blockedFrom;
  c.blockedBy.clear();
  c.blockedFrom.clear();
  TW_TRY(store_.UpdateContact(c));
  if (c.status == kContactAccepted) presence_.ContactsChanged(c.requesterId, c.addresseeId, true);
  return Ok();
}

Result<> Service::RemoveContact(const Device& caller, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, contactOf(caller, id));
  // The blocked side cannot lift a block by removing the relation and asking again.
  if (c.status == kContactBlocked && c.blockedBy != caller.accountId) return Unexpected(ErrContactState);
  TW_TRY(store_.DeleteContact(c.id));
  // Only removing an accepted relation changes presence; pending and blocked ones had nothing to
  // announce.
  if (c.status == kContactAccepted) presence_.ContactsChanged(c.requesterId, c.addresseeId, false);
  return Ok();
}

Result<std::vector<ContactDevice>> Service::ContactDevices(const Device& caller, const std::string& userId) {
  TW_ASSIGN_OR_RETURN(bool allowed, MayAddress(caller.accountId, userId));
  // The caller's own account is refused here even though MayAddress allows it; only active devices
  // are listed.
  if (!allowed || userId == caller.accountId) return Unexpected(ErrNotContact);
  TW_ASSIGN_OR_RETURN(auto devices, store_.DevicesOf(userId));
  std::vector<ContactDevice> out;
  for (auto& d : devices) {
    if (d.status != kActive) continue;
    bool online = presence_.Online(d.id);
    std::string fp = devices::Fingerprint(Base64Decode(d.publicKey).value_or(""));
    out.push_back(ContactDevice{std::move(d), std::move(fp), online});
  }
  return out;
}

Result<bool> Service::MayAddress(const std::string& fromAccount, const std::string& toAccount) {
  // One's own account is always allowed; no relation gives false, and pending or blocked relations
  // give false as well.
  if (fromAccount == toAccount) return true;
  auto c = store_.ContactBetween(fromAccount, toAccount);
  if (!c) {
    if (Is(c.error(), ErrNotFound)) return false;
    return Unexpected(c.error());
  }
  return c->status == kContactAccepted;
}

}  // namespace tw::coordinator
