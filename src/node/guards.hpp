// Request guards that stand in front of every route group.
#pragma once

#include "http/router.hpp"

namespace tw::node {

// In loopback mode: refuses a request whose Host is not a loopback name with 421
// "unexpected host", which keeps other sites from reaching the node through DNS rebinding.
http::Middleware RequireLoopbackHost();

}  // namespace tw::node
