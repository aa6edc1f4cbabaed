// The public API under /api/v1, for scripts and agents holding an API key. Every route runs
// behind the API-key guard and acts as the key's owner, confined to the request's scope: the
// key's modules that its owner has installed.
#pragma once

#include "http/router.hpp"
#include "modules/store.hpp"

namespace tw::publicapi {

class Handlers {
 public:
  // Both must outlive the router.
  Handlers(const modules::Registry& registry, modules::Store& installed) : registry_(registry), installed_(installed) {}

  // Adds the routes to the /api/v1 group, whose guards have already accepted a key.
  void Mount(http::Router::Group& v1);

  void Me(http::ResponseWriter& w, http::Request& r);

 private:
  const modules::Registry& registry_;
  modules::Store& installed_;
};

}  // namespace tw::publicapi
