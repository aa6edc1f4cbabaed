// HTTP handlers for navigation items: the list for every signed-in user; create, update,
// delete and reorder for administrators (the route guard checks the role).
#pragma once

#include "http/router.hpp"
#include "navitems/service.hpp"

namespace tw::navitems {

// Answers the module's errors with their status and text; logs any other and answers 500
// with `internalText`.
void writeServiceError(http::ResponseWriter& w, const Error& err, std::string_view internalText = "internal error");

class Handlers {
 public:
  explicit Handlers(Service& service) : service_(service) {}

  // Adds the module's routes to the signed-in group `in`, those for administrators only
  // behind `admin`. This object must outlive the router.
  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);

  void List(http::ResponseWriter& w, http::Request& r);
  void Create(http::ResponseWriter& w, http::Request& r);
  void Update(http::ResponseWriter& w, http::Request& r);
  void Delete(http::ResponseWriter& w, http::Request& r);
  void Reorder(http::ResponseWriter& w, http::Request& r);

 private:
  Service& service_;
};

}  // namespace tw::navitems
