// HTTP handlers for a signed-in user's own API keys. There is no view of other users' keys.
#pragma once

#include "apikeys/store.hpp"
#include "http/router.hpp"

namespace tw::apikeys {

void writeError(http::ResponseWriter& w, const Error& err);

class Handlers {
 public:
  // `store` must outlive the router.
  explicit Handlers(Store& store) : store_(store) {}

  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);

  void List(http::ResponseWriter& w, http::Request& r);
  void Create(http::ResponseWriter& w, http::Request& r);
  void Revoke(http::ResponseWriter& w, http::Request& r);
  void Delete(http::ResponseWriter& w, http::Request& r);

 private:
  Store& store_;
};

}  // namespace tw::apikeys
