// HTTP handlers of the resource catalogue.
#pragma once

#include <functional>

#include "http/request.hpp"
#include "resources/service.hpp"

namespace tw::resources {

// The id of an existing space for a requested one ("" means the default space).
using SpaceResolver = std::function<Result<std::string>(const http::Request& r, const std::string& spaceID)>;

// Maps the module's errors to statuses and messages; logs and answers 500 otherwise.
void writeServiceError(http::ResponseWriter& w, const Error& err);

class Handlers {
 public:
  Handlers(Service& service, SpaceResolver resolveSpace) : service_(service), resolveSpace_(std::move(resolveSpace)) {}

  void List(http::ResponseWriter& w, http::Request& r);
  void Create(http::ResponseWriter& w, http::Request& r);
  void Get(http::ResponseWriter& w, http::Request& r);
  void Update(http::ResponseWriter& w, http::Request& r);
  void Delete(http::ResponseWriter& w, http::Request& r);

 private:
  // Answers the resource masked with its template.
  void writeMasked(http::ResponseWriter& w, int status, Resource res, std::optional<bool> favorite = std::nullopt);

  Service& service_;
  SpaceResolver resolveSpace_;
};

}  // namespace tw::resources
