// HTTP handlers for file-format icons: the list for every signed-in user; create, update
// and delete for administrators (the route guard checks the role).
#pragma once

#include "fileicons/service.hpp"
#include "http/request.hpp"

namespace tw::fileicons {

class Handlers {
 public:
  explicit Handlers(Service& service) : service_(service) {}

  void List(http::ResponseWriter& w, http::Request& r);
  void Create(http::ResponseWriter& w, http::Request& r);
  void Update(http::ResponseWriter& w, http::Request& r);
  void Delete(http::ResponseWriter& w, http::Request& r);

 private:
  Service& service_;
};

}  // namespace tw::fileicons
