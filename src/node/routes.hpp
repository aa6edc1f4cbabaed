// The route table: the global guard, the public and signed-in groups with their guards, each
// module's routes in its group, and the web app for the rest.
#pragma once

#include "config/config.hpp"
#include "http/router.hpp"

namespace tw::node {

struct Services;

// `services` outlives the router.
void RegisterRoutes(http::Router& router, const config::Config& cfg, bool loopbackMode, Services& services);

}  // namespace tw::node
