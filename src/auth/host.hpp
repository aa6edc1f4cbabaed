// Host names as the request guards judge them.
#pragma once

#include <string>
#include <string_view>

namespace tw::auth {

// True for "localhost", any name ending in ".localhost", and loopback IP addresses
// (127.0.0.0/8, ::1), after removing one trailing "." and lowering the case; square
// brackets around an address are ignored.
bool isLoopbackName(std::string_view host);

// A Host value without its ":port" ("[::1]:8080" gives "[::1]"); unchanged without one.
std::string hostOnly(std::string_view hostport);

}  // namespace tw::auth
