/*
 * Routes the coordinator's HTTP API and WebSocket endpoint to service_ and writes JSON answers.
 * Account routes (Me, RegisterDevice) find the caller from the session cookie through account().
 * The device and contact routes find it from a bearer token through device(). Request bodies are
 * bound into small records by Binder tables, and ids come from ":id" path params. Every service
 * error goes through WriteFailure, which maps it through kFailures to a status code and a short
 * word. Login and SignUp set the session cookie and Logout clears it. Socket hands an
 * authenticated device to hub_ as a WebSocket.
 */
#include "coordinator/handlers.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"

namespace tw::coordinator {

namespace {

using nlohmann::ordered_json;

// One row of the error table: the sentinel to match, the HTTP status and the word clients see in
// "status".
struct Failure {
  const Sentinel* kind;
  int status;
  const char* word;
};

// Scanned in order and the first match wins, so the order only matters for an error that wraps
// several sentinels. Several sentinels share a word: for example, every credential and token
// failure is 401 "unauthorized", and the message carries the detail.
const Failure kFailures[] = {
    {&ErrPending, 403, "pending"},
    {&ErrRevoked, 403, "revoked"},
    {&ErrInvalid, 400, "invalid"},
    {&http::ErrBind, 400, "invalid"},
    {&ErrSelfContact, 400, "invalid"},
    {&ErrBadCredentials, 401, "unauthorized"},
    {&ErrNotSignedIn, 401, "unauthorized"},
    {&ErrBadToken, 401, "unauthorized"},
    {&ErrUnknownDevice, 401, "unauthorized"},
    {&ErrBadChallenge, 401, "unauthorized"},
    {&ErrBadSignature, 401, "unauthorized"},
    {&ErrSignupClosed, 403, "forbidden"},
    {&ErrNotContact, 403, "forbidden"},
    {&ErrNotFound, 404, "not_found"},
    {&ErrUsernameTaken, 409, "conflict"},
    {&ErrKeyTaken, 409, "conflict"},
    {&ErrNotPending, 409, "conflict"},
    {&ErrContactState, 409, "conflict"},
    {&ErrThrottled, 429, "throttled"},
};

void writeFailure(http::ResponseWriter& w, int status, std::string_view word, std::string_view message) {
  // The body is {"error": message, "status": word}; ordered_json keeps that key order.
  http::WriteJSON(w, status, ordered_json{{"error", std::string(message)}, {"status", std::string(word)}});
}

// The token after a case-insensitive "Bearer " prefix. A missing header, another scheme, or
// "Bearer " with nothing after it gives "", which then goes to Authenticate as the token.
std::string bearer(const http::Request& r) {
  std::string h = r.headers.Get("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (h.size() <= kPrefix.size() || !http::EqualFold(std::string_view(h).substr(0, kPrefix.size()), kPrefix)) {
    return "";
  }
  return h.substr(kPrefix.size());
}

// Logout calls this with an empty value and Max-Age 0 to clear the cookie. Secure is added only
// when `secure` is set.
std::string sessionCookie(bool secure, const std::string& value, int maxAge) {
  std::string c = std::string(kSessionCookie) + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAge) +
                  "; HttpOnly; SameSite=Lax";
  if (secure) c += "; Secure";
  return c;
}

ordered_json accountJSON(const Account& a) {
  return {{"id", a.id}, {"username", a.username}, {"displayName", a.displayName}};
}

// "syncAddress" and "lastSeenAt" appear only when set, and times are written with FormatTime.
ordered_json deviceJSON(const DeviceSummary& s) {
  const Device& d = s.device;
  ordered_json j{{"id", d.id}, {"name", d.name}, {"publicKey", d.publicKey}, {"kind", d.kind}};
  if (!d.syncAddress.empty()) j["syncAddress"] = d.syncAddress;
  j["status"] = d.status;
  j["fingerprint"] = s.fingerprint;
  j["online"] = s.online;
  if (d.lastSeenAt) j["lastSeenAt"] = FormatTime(*d.lastSeenAt);
  j["createdAt"] = FormatTime(d.createdAt);
  return j;
}

ordered_json contactJSON(const ContactSummary& s) {
  return {{"id", s.contact.id},
          {"userId", s.other.id},
          {"username", s.other.username},
          {"displayName", s.other.displayName},
          {"status", s.contact.status},
          {"direction", s.direction},
          {"blockedByMe", s.blockedByMe},
          {"createdAt", FormatTime(s.contact.createdAt)},
          {"updatedAt", FormatTime(s.contact.updatedAt)}};
}

// A list answered as a JSON array (never null), each item through `item`.
template <class T, class F>
void writeList(http::ResponseWriter& w, const Result<std::vector<T>>& list, F item) {
  // A service failure goes through WriteFailure. An empty list is written as [], never null.
  if (!list) return WriteFailure(w, list.error());
  ordered_json out = ordered_json::array();
  for (const auto& x : *list) out.push_back(item(x));
  http::WriteJSON(w, 200, out);
}

ordered_json contactDeviceJSON(const ContactDevice& c) {
  return {{"id", c.device.id},
          {"name", c.device.name},
          {"publicKey", c.device.publicKey},
          {"fingerprint", c.fingerprint},
          {"online", c.online}};
}

// A body bound into a record, or the request answered and nullopt.
template <class R>
std::optional<R> bind(http::ResponseWriter& w, const http::Request& r, const http::Binder<R>& with) {
  // When this returns nullopt the response is already written, so callers must return without
  // writing again.
  auto v = with.Bind(r.body);
  if (!v) {
    WriteFailure(w, v.error());
    return std::nullopt;
  }
  return std::move(*v);
}

struct credentials {
  std::string Username, Password, DisplayName;
};
// Login and SignUp share this table; only SignUp uses the optional displayName.
const http::Binder<credentials> kCredentials("credentials",
                                             {http::Field("Username", "username", &credentials::Username, "required"),
                                              http::Field("Password", "password", &credentials::Password, "required"),
                                              http::Field("DisplayName", "displayName", &credentials::DisplayName)});

struct registerDeviceRequest {
  std::string Name, PublicKey, Kind, SyncAddress;
};
// Name and publicKey are required; kind and syncAddress may be absent.
const http::Binder<registerDeviceRequest> kRegisterDevice(
    "registerDeviceRequest", {http::Field("Name", "name", &registerDeviceRequest::Name, "required"),
                              http::Field("PublicKey", "publicKey", &registerDeviceRequest::PublicKey, "required"),
                              http::Field("Kind", "kind", &registerDeviceRequest::Kind),
                              http::Field("SyncAddress", "syncAddress", &registerDeviceRequest::SyncAddress)});

struct challengeRequest {
  std::string DeviceID;
};
const http::Binder<challengeRequest> kChallenge("challengeRequest",
                                                {http::Field("DeviceID", "deviceId", &challengeRequest::DeviceID,
                                                             "required")});

struct verifyRequest {
  std::string DeviceID, Nonce, Signature;
};
const http::Binder<verifyRequest> kVerify("verifyRequest",
                                          {http::Field("DeviceID", "deviceId", &verifyRequest::DeviceID, "required"),
                                           http::Field("Nonce", "nonce", &verifyRequest::Nonce, "required"),
                                           http::Field("Signature", "signature", &verifyRequest::Signature,
                                                       "required")});

struct contactRequest {
  std::string Username;
};
const http::Binder<contactRequest> kContact("contactRequest", {http::Field("Username", "username",
                                                                           &contactRequest::Username, "required")});

}  // namespace

// An error matching no sentinel is logged with its detail and answered 500 with only "internal
// error", so its text never reaches the client.
void WriteFailure(http::ResponseWriter& w, const Error& err) {
  for (const auto& f : kFailures) {
    if (Is(err, *f.kind)) {
      writeFailure(w, f.status, f.word, err.message());
      return;
    }
  }
  log::Printf("coordinator: internal error: %v", err);
  writeFailure(w, 500, "error", "internal error");
}

// Every route caps its body at kMaxBody. Login and SignUp run in Blocking mode and the rest
// Inline. Every route sits under /api.
void Handlers::Register(http::Router& router) {
  using http::Bind;
  using http::Mode;
  const http::RouteOptions inl{.mode = Mode::Inline, .maxBody = kMaxBody};
  const http::RouteOptions blocking{.mode = Mode::Blocking, .maxBody = kMaxBody};
  auto api = router.Root().Sub("/api");
  api.POST("/auth/login", Bind(this, &Handlers::Login), blocking);
  api.POST("/auth/register", Bind(this, &Handlers::SignUp), blocking);
  api.POST("/auth/logout", Bind(this, &Handlers::Logout), inl);
  api.GET("/auth/me", Bind(this, &Handlers::Me), inl);
  api.POST("/auth/device/challenge", Bind(this, &Handlers::Challenge), inl);
  api.POST("/auth/device/verify", Bind(this, &Handlers::Verify), inl);
  api.POST("/devices", Bind(this, &Handlers::RegisterDevice), inl);
  api.GET("/devices", Bind(this, &Handlers::ListDevices), inl);
  api.POST("/devices/:id/approve", Bind(this, &Handlers::ApproveDevice), inl);
  api.POST("/devices/:id/revoke", Bind(this, &Handlers::RevokeDevice), inl);
  api.DELETE("/devices/:id", Bind(this, &Handlers::DeleteDevice), inl);
  api.GET("/contacts", Bind(this, &Handlers::ListContacts), inl);
  api.POST("/contacts", Bind(this, &Handlers::RequestContact), inl);
  api.POST("/contacts/:id/accept", Bind(this, &Handlers::AcceptContact), inl);
  api.POST("/contacts/:id/block", Bind(this, &Handlers::BlockContact), inl);
  api.POST("/contacts/:id/unblock", Bind(this, &Handlers::UnblockContact), inl);
  api.DELETE("/contacts/:id", Bind(this, &Handlers::RemoveContact), inl);
  api.GET("/contacts/:id/devices", Bind(this, &Handlers::ContactDevices), inl);
  api.GET("/ws", Bind(this, &Handlers::Socket), inl);
  // An unmatched path gets the same JSON error shape as a failed call, not an empty 404.
  router.Fallback([](http::ResponseWriter& w, http::Request&) { writeFailure(w, 404, "not_found", "not found"); });
}

// When this returns nullopt the failure has already been written.
std::optional<Device> Handlers::device(http::ResponseWriter& w, const http::Request& r) {
  auto d = service_.Authenticate(bearer(r));
  if (!d) {
    WriteFailure(w, d.error());
    return std::nullopt;
  }
  return std::move(*d);
}

std::optional<Account> Handlers::account(http::ResponseWriter& w, const http::Request& r) {
  // The cookie value is passed as is, even when the request has no cookie.
  auto a = service_.SessionAccount(r.Cookie(kSessionCookie));
  if (!a) {
    WriteFailure(w, a.error());
    return std::nullopt;
  }
  return std::move(*a);
}

void Handlers::Login(http::ResponseWriter& w, http::Request& r) {
  auto body = bind(w, r, kCredentials);
  if (!body) return;
  auto a = service_.Login(body->Username, body->Password);
  if (!a) return WriteFailure(w, a.error());
  // A session is created only after Login succeeds. If creating it fails, no cookie is set and the
  // error is answered instead.
  auto cookie = service_.NewSession(a->id);
  if (!cookie) return WriteFailure(w, cookie.error());
  w.Header().Add("Set-Cookie",
                 sessionCookie(secureCookies_, *cookie, static_cast<int>(service_.options().sessionTTL.count())));
  http::WriteJSON(w, 200, accountJSON(*a));
}

void Handlers::SignUp(http::ResponseWriter& w, http::Request& r) {
  auto body = bind(w, r, kCredentials);
  if (!body) return;
  auto a = service_.SignUp(body->Username, body->Password, body->DisplayName);
  if (!a) return WriteFailure(w, a.error());
  auto cookie = service_.NewSession(a->id);
  if (!cookie) return WriteFailure(w, cookie.error());
  w.Header().Add("Set-Cookie",
                 sessionCookie(secureCookies_, *cookie, static_cast<int>(service_.options().sessionTTL.count())));
  // A new account is signed in straight away and answered 201 rather than 200.
  http::WriteJSON(w, 201, accountJSON(*a));
}

void Handlers::Logout(http::ResponseWriter& w, http::Request& r) {
  // The cookie is cleared only when EndSession succeeds.
  if (auto ended = service_.EndSession(r.Cookie(kSessionCookie)); !ended) return WriteFailure(w, ended.error());
  w.Header().Add("Set-Cookie", sessionCookie(secureCookies_, "", 0));
  w.WriteHeader(204);
}

void Handlers::Me(http::ResponseWriter& w, http::Request& r) {
  if (auto a = account(w, r)) http::WriteJSON(w, 200, accountJSON(*a));
}

void Handlers::RegisterDevice(http::ResponseWriter& w, http::Request& r) {
  // The session is a cookie: a page of another site must not register devices with it.
  if (r.headers.Get("X-Requested-With").empty()) {
    // Any non-empty value passes. The check runs before the session lookup.
    return writeFailure(w, 403, "forbidden", "missing required header");
  }
  auto a = account(w, r);
  if (!a) return;
  auto body = bind(w, r, kRegisterDevice);
  if (!body) return;
  auto d = service_.RegisterDevice(*a, body->Name, body->PublicKey, body->Kind, body->SyncAddress);
  if (!d) return WriteFailure(w, d.error());
  // The summary is built with an empty fingerprint, and "online" comes from the hub.
  DeviceSummary s{*d, "", hub_.Online(d->id)};
  auto j = deviceJSON(s);
  // The fingerprint is dropped because this summary has none to show.
  j.erase("fingerprint");
  http::WriteJSON(w, 201, j);
}

void Handlers::Challenge(http::ResponseWriter& w, http::Request& r) {
  auto body = bind(w, r, kChallenge);
  if (!body) return;
  // Needs no session or token: any device id can ask for a nonce, and service_ decides whether to
  // give one.
  auto nonce = service_.Challenge(body->DeviceID);
  if (!nonce) return WriteFailure(w, nonce.error());
  http::WriteJSON(w, 200, ordered_json{{"nonce", *nonce}});
}

void Handlers::Verify(http::ResponseWriter& w, http::Request& r) {
  auto body = bind(w, r, kVerify);
  if (!body) return;
  // Trades a signed nonce for a bearer token. The token's expiry goes back to the client so it
  // knows when to verify again.
  auto token = service_.Verify(body->DeviceID, body->Nonce, body->Signature);
  if (!token) return WriteFailure(w, token.error());
  http::WriteJSON(w, 200, ordered_json{{"token", token->token}, {"expiresAt", FormatTime(token->expiresAt)}});
}

void Handlers::ListDevices(http::ResponseWriter& w, http::Request& r) {
  if (auto d = device(w, r)) writeList(w, service_.Devices(*d), deviceJSON);
}

namespace {

// Success is 204 with no body; the approve, revoke, delete and contact-state routes share this.
void answer(http::ResponseWriter& w, const Result<>& done) {
  if (!done) return WriteFailure(w, done.error());
  w.WriteHeader(204);
}

}  // namespace

void Handlers::ApproveDevice(http::ResponseWriter& w, http::Request& r) {
  // Only the caller's device and the path id are passed; service_ decides whether the caller may
  // act on that device.
  if (auto d = device(w, r)) answer(w, service_.Approve(*d, r.Param("id")));
}
void Handlers::RevokeDevice(http::ResponseWriter& w, http::Request& r) {
  if (auto d = device(w, r)) answer(w, service_.Revoke(*d, r.Param("id")));
}
void Handlers::DeleteDevice(http::ResponseWriter& w, http::Request& r) {
  if (auto d = device(w, r)) answer(w, service_.DeleteDevice(*d, r.Param("id")));
}

void Handlers::ListContacts(http::ResponseWriter& w, http::Request& r) {
  if (auto d = device(w, r)) writeList(w, service_.Contacts(*d), contactJSON);
}

void Handlers::RequestContact(http::ResponseWriter& w, http::Request& r) {
  auto d = device(w, r);
  if (!d) return;
  auto body = bind(w, r, kContact);
  if (!body) return;
  auto c = service_.RequestContact(*d, body->Username);
  if (!c) return WriteFailure(w, c.error());
  // Answers 200 with the contact record, unlike the 204 routes below.
  http::WriteJSON(w, 200, contactJSON(*c));
}

void Handlers::AcceptContact(http::ResponseWriter& w, http::Request& r) {
  if (auto d = device(w, r)) answer(w, service_.AcceptContact(*d, r.Param("id")));
}
void Handlers::BlockContact(http::ResponseWriter& w, http::Request& r) {
  if (auto d = device(w, r)) answer(w, service_.BlockContact(*d, r.Param("id")));
}
void Handlers::UnblockContact(http::ResponseWriter& w, http::Request& r) {
  if (auto d = device(w, r)) answer(w, service_.UnblockContact(*d, r.Param("id")));
}
void Handlers::RemoveContact(http::ResponseWriter& w, http::Request& r) {
  if (auto d = device(w, r)) answer(w, service_.RemoveContact(*d, r.Param("id")));
}

void Handlers::ContactDevices(http::ResponseWriter& w, http::Request& r) {
  // The ":id" here is a contact id, and service_ decides what the caller may see.
  if (auto d = device(w, r)) writeList(w, service_.ContactDevices(*d, r.Param("id")), contactDeviceJSON);
}

void Handlers::Socket(http::ResponseWriter& w, http::Request& r) {
  auto d = device(w, r);
  if (!d) return;
  // The checks run in a set order: token first, so an unauthenticated caller gets 401 before 426.
  // Then the upgrade header, then the hub's per-account connection room.
  if (!http::IsWebSocketUpgrade(r)) return writeFailure(w, 426, "invalid", "websocket upgrade required");
  if (!hub_.HasRoom(d->accountId)) {
    return writeFailure(w, 429, "throttled", "too many connections for this account");
  }
  // Only a failed upgrade writes a response here; after a successful one the socket belongs to the
  // hub.
  if (auto up = w.Upgrade(hub_.NewSocket(*d), ws_); !up) WriteFailure(w, up.error());
}

}  // namespace tw::coordinator
