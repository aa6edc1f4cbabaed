// The coordination server's HTTP API: sign-in with a session cookie, device registration,
// the device challenge and its token, device and contact operations with a bearer token,
// and the signalling WebSocket at /api/ws. Every error answers {"error", "status"}, where
// "status" is "pending" or "revoked" when the calling device is not (or no longer)
// approved, and otherwise a word naming the kind of failure.
#pragma once

#include <string>

#include "coordinator/hub.hpp"
#include "coordinator/service.hpp"
#include "http/router.hpp"
#include "http/websocket.hpp"

namespace tw::coordinator {

inline constexpr const char* kSessionCookie = "tw_coord_session";
// Bodies are small JSON objects; signalling frames are bounded by WebSocketOptions.
inline constexpr size_t kMaxBody = 64 * 1024;

class Handlers {
 public:
  Handlers(Service& service, Hub& hub, bool secureCookies, http::WebSocketOptions ws = {})
      : service_(service), hub_(hub), secureCookies_(secureCookies), ws_(ws) {}

  // Registers every route and the fallback on the router.
  void Register(http::Router& router);

  void Login(http::ResponseWriter& w, http::Request& r);
  void SignUp(http::ResponseWriter& w, http::Request& r);
  void Logout(http::ResponseWriter& w, http::Request& r);
  void Me(http::ResponseWriter& w, http::Request& r);
  void RegisterDevice(http::ResponseWriter& w, http::Request& r);
  void Challenge(http::ResponseWriter& w, http::Request& r);
  void Verify(http::ResponseWriter& w, http::Request& r);
  void ListDevices(http::ResponseWriter& w, http::Request& r);
  void ApproveDevice(http::ResponseWriter& w, http::Request& r);
  void RevokeDevice(http::ResponseWriter& w, http::Request& r);
  void DeleteDevice(http::ResponseWriter& w, http::Request& r);
  void ListContacts(http::ResponseWriter& w, http::Request& r);
  void RequestContact(http::ResponseWriter& w, http::Request& r);
  void AcceptContact(http::ResponseWriter& w, http::Request& r);
  void BlockContact(http::ResponseWriter& w, http::Request& r);
  void UnblockContact(http::ResponseWriter& w, http::Request& r);
  void RemoveContact(http::ResponseWriter& w, http::Request& r);
  void ContactDevices(http::ResponseWriter& w, http::Request& r);
  void Socket(http::ResponseWriter& w, http::Request& r);

 private:
  // The device of the request's bearer token, or the request answered and nullopt.
  std::optional<Device> device(http::ResponseWriter& w, const http::Request& r);
  std::optional<Account> account(http::ResponseWriter& w, const http::Request& r);

  Service& service_;
  Hub& hub_;
  const bool secureCookies_;
  const http::WebSocketOptions ws_;
};

// Answers a failure with its status and {"error", "status"}.
void WriteFailure(http::ResponseWriter& w, const Error& err);

}  // namespace tw::coordinator
