// HTTP handlers for tags; every signed-in user may read and write them.
#pragma once

#include "http/request.hpp"
#include "tags/service.hpp"

namespace tw::tags {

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

}  // namespace tw::tags
