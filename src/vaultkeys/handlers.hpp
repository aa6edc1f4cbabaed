// HTTP handlers of the signed-in user's own vault-key bundle.
#pragma once

#include "http/router.hpp"
#include "vaultkeys/store.hpp"

namespace tw::vaultkeys {

class Handlers {
 public:
  explicit Handlers(Store& store) : store_(store) {}

  // Adds the two routes to the signed-in group `in`. This object must outlive the router.
  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);

  void Get(http::ResponseWriter& w, http::Request& r);
  void Put(http::ResponseWriter& w, http::Request& r);

 private:
  Store& store_;
};

}  // namespace tw::vaultkeys
