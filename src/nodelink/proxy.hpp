// The web proxy the environment names for the signalling socket, read the way libcurl reads
// it for the coordination client's requests, so that both reach the coordinator by the same
// road: "https_proxy"/"HTTPS_PROXY" for an https coordinator, "http_proxy" (lower case only:
// a CGI environment sets HTTP_PROXY from a request header) for an http one, then
// "all_proxy"/"ALL_PROXY"; "no_proxy"/"NO_PROXY" lists hosts to reach directly.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace tw::nodelink {

struct Proxy {
  std::string host;  // without brackets
  std::string port;
  // The value of "Proxy-Authorization" ("Basic …"), "" when the URL names no user.
  std::string authorization;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> ProcessEnv(const char* name);

// The proxy to tunnel through to `host`, nullopt for a direct connection. Only plain
// "http://" proxies (or a bare host:port) are spoken; other schemes are an error rather than
// a silent direct connection.
Result<std::optional<Proxy>> ProxyFor(bool tls, const std::string& host, const EnvLookup& env = ProcessEnv);

}  // namespace tw::nodelink
