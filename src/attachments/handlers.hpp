// HTTP handlers of /api/resources/:id/files, and the routes they serve. The routes with
// :fileId find the attachment by that alone and check access on its own resource; :id is
// not consulted there.
//
// Thread-safety: holds nothing but the service; safe for concurrent use.
#pragma once

#include "attachments/service.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

namespace tw::attachments {

// Maps the module's errors to statuses and messages; logs and answers 500 otherwise.
void writeServiceError(http::ResponseWriter& w, const Error& err);

class Handlers {
 public:
  explicit Handlers(Service& service) : service_(service) {}

  // Registers the attachment routes on `in`, a group of signed-in requests; `admin` is the
  // guard of routes for administrators only (none here). The handlers outlive the router.
  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);

  void List(http::ResponseWriter& w, http::Request& r);
  void Upload(http::ResponseWriter& w, http::Request& r);
  void Download(http::ResponseWriter& w, http::Request& r);
  void Size(http::ResponseWriter& w, http::Request& r);
  void Delete(http::ResponseWriter& w, http::Request& r);

 private:
  Service& service_;
};

}  // namespace tw::attachments
