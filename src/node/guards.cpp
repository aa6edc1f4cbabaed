#include "node/guards.hpp"

#include "auth/host.hpp"
#include "http/response.hpp"

namespace tw::node {

http::Middleware RequireLoopbackHost() {
  return [](http::ResponseWriter& w, http::Request& r, const http::Next& next) {
    if (!auth::isLoopbackName(auth::hostOnly(r.Host()))) {
      http::WriteError(w, 421, "unexpected host");
      return;
    }
    next();
  };
}

}  // namespace tw::node
