// HTTP handlers for the machine's account key: its status, and exporting it so that the
// user can carry it to another device. Every signed-in user sees the status; only
// administrators export.
#pragma once

#include <memory>

#include "accountkey/keyring.hpp"
#include "http/router.hpp"

namespace tw::accountkey {

// Answers the module's errors with their status and text; logs any other and answers 500.
void writeServiceError(http::ResponseWriter& w, const Error& err);

class Handlers {
 public:
  // `exportable` is false when the node runs in the server role: the key of a shared
  // server is never handed out.
  Handlers(std::shared_ptr<Keyring> ring, bool exportable) : ring_(std::move(ring)), exportable_(exportable) {}

  // Adds the module's routes to the signed-in group `in`, those for administrators only
  // behind `admin`. This object must outlive the router.
  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);

  // GET /api/account-key: {"id", "known", "exportable"}
  void Status(http::ResponseWriter& w, http::Request& r);
  // GET /api/account-key/export: {"id", "key"}, or 403 when not exportable.
  void Export(http::ResponseWriter& w, http::Request& r);

 private:
  const std::shared_ptr<Keyring> ring_;
  const bool exportable_;
};

}  // namespace tw::accountkey
