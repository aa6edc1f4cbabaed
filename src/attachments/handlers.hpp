// HTTP handlers of /api/resources/:id/files. The routes with :fileId find the attachment
// by that alone and check access on its own resource; :id is not consulted there.
//
// Register Upload as a streamed route (its body goes straight to the storage backend),
// Download as a stream route, Size and Delete as blocking ones.
//
// Thread-safety: holds nothing but the service; safe for concurrent use.
#pragma once

#include "attachments/service.hpp"
#include "http/request.hpp"

namespace tw::attachments {

// Maps the module's errors to statuses and messages; logs and answers 500 otherwise.
void writeServiceError(http::ResponseWriter& w, const Error& err);

class Handlers {
 public:
  explicit Handlers(Service& service) : service_(service) {}

  void List(http::ResponseWriter& w, http::Request& r);
  void Upload(http::ResponseWriter& w, http::Request& r);
  void Download(http::ResponseWriter& w, http::Request& r);
  void Size(http::ResponseWriter& w, http::Request& r);
  void Delete(http::ResponseWriter& w, http::Request& r);

 private:
  Service& service_;
};

}  // namespace tw::attachments
