// HTTP handlers for vaults: every signed-in user lists them, administrators change them.
#pragma once

#include "http/router.hpp"
#include "vaults/service.hpp"

namespace tw::vaults {

// Answers the module's errors with their status and text; logs any other and answers 500
// with `internalText`.
void writeError(http::ResponseWriter& w, const Error& err, std::string_view internalText = "internal error");

class Handlers {
 public:
  explicit Handlers(Service& service) : service_(service) {}

  // Adds the module's routes to the signed-in group `in`, the writing ones behind `admin`.
  // This object must outlive the router.
  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);

  void List(http::ResponseWriter& w, http::Request& r);
  void Create(http::ResponseWriter& w, http::Request& r);
  void Update(http::ResponseWriter& w, http::Request& r);
  void Delete(http::ResponseWriter& w, http::Request& r);

 private:
  Service& service_;
};

}  // namespace tw::vaults
