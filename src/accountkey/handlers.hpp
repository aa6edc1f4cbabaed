// HTTP handlers for the machine's account key: its status, and exporting it so that the
// user can carry it to another device. Register Status behind the sign-in guard and
// Export behind the sign-in and admin guards.
#pragma once

#include <memory>

#include "accountkey/keyring.hpp"
#include "http/request.hpp"

namespace tw::accountkey {

// Answers the module's errors with their status and text; logs any other and answers 500.
void writeServiceError(http::ResponseWriter& w, const Error& err);

class Handlers {
 public:
  // `exportable` is false when the node runs in the server role: the key of a shared
  // server is never handed out.
  Handlers(std::shared_ptr<Keyring> ring, bool exportable)
      : ring_(std::move(ring)), exportable_(exportable) {}

  // GET /api/account-key: {"id", "known", "exportable"}
  void Status(http::ResponseWriter& w, http::Request& r);
  // GET /api/account-key/export: {"id", "key"}, or 403 when not exportable.
  void Export(http::ResponseWriter& w, http::Request& r);

 private:
  const std::shared_ptr<Keyring> ring_;
  const bool exportable_;
};

}  // namespace tw::accountkey
