// HTTP handlers for sign-in, the current account and account management.
#pragma once

#include "auth/jwt.hpp"
#include "http/router.hpp"
#include "users/service.hpp"
#include "users/throttle.hpp"

namespace tw::users {

// Answers the module's errors with their status and text; logs any other and answers 500
// with `internalText`.
void writeServiceError(http::ResponseWriter& w, const Error& err, std::string_view internalText = "internal error");

class Handlers {
 public:
  Handlers(Service& service, const auth::JWTManager& tokens, bool secureCookies, LoginThrottle& throttle)
      : service_(service), tokens_(tokens), secure_(secureCookies), throttle_(throttle) {}

  // Adds the module's routes to the signed-in group `in`, those for administrators only
  // behind `admin`. This object must outlive the router.
  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);
  // Adds sign-in to the public group `pub`, and self-registration when `selfRegistration`.
  void RegisterPublicRoutes(http::Router::Group& pub, bool selfRegistration);

  // These four hash passwords.
  void Register(http::ResponseWriter& w, http::Request& r);
  void RegistrationStatus(http::ResponseWriter& w, http::Request& r);
  void Login(http::ResponseWriter& w, http::Request& r);
  void ChangePassword(http::ResponseWriter& w, http::Request& r);
  void Create(http::ResponseWriter& w, http::Request& r);

  void Logout(http::ResponseWriter& w, http::Request& r);
  void Me(http::ResponseWriter& w, http::Request& r);
  void List(http::ResponseWriter& w, http::Request& r);
  void UpdateRole(http::ResponseWriter& w, http::Request& r);
  void Delete(http::ResponseWriter& w, http::Request& r);

 private:
  Result<> issueSession(http::ResponseWriter& w, const User& u);

  Service& service_;
  const auth::JWTManager& tokens_;
  const bool secure_;
  LoginThrottle& throttle_;
};

}  // namespace tw::users
