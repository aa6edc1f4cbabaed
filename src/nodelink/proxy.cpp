#include "nodelink/proxy.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/encoding.hpp"
#include "base/format.hpp"
#include "base/utf8.hpp"
#include "http/request.hpp"

namespace tw::nodelink {
namespace {

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(std::string_view s) { return std::string(utf8::TrimSpace(s)); }

// The first of `names` set to something other than blanks.
std::optional<std::string> firstSet(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto v = env(name); v && !trim(*v).empty()) return trim(*v);
  }
  return std::nullopt;
}

bool bypassed(const std::string& host, const std::string& noProxy) {
  const std::string h = lower(host);
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    if (comma == std::string::npos) comma = noProxy.size();
    std::string entry = lower(trim(std::string_view(noProxy).substr(start, comma - start)));
    start = comma + 1;
    if (entry == "*") return true;
    if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
    while (entry.starts_with('.')) entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry || (h.size() > entry.size() && h.ends_with("." + entry))) return true;
  }
  return false;
}

Result<Proxy> parseProxy(const std::string& value) {
  std::string rest = value;
  if (auto scheme = rest.find("://"); scheme != std::string::npos) {
    if (lower(rest.substr(0, scheme)) != "http") {
      return Unexpected(
          Errorf("nodelink: proxy scheme %q is not supported (only http:// proxies are)", rest.substr(0, scheme)));
    }
    rest = rest.substr(scheme + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  Proxy out;
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string user = rest.substr(0, at);
    std::string password;
    if (auto colon = user.find(':'); colon != std::string::npos) {
      password = http::PercentDecode(user.substr(colon + 1), false);
      user = user.substr(0, colon);
    }
    out.authorization = "Basic " + Base64Encode(http::PercentDecode(user, false) + ":" + password);
    rest = rest.substr(at + 1);
  }
  std::string port;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string::npos) return Unexpected(Errorf("nodelink: proxy address %q is not host:port", rest));
    out.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return Unexpected(Errorf("nodelink: proxy address %q is not host:port", rest));
      port = rest.substr(close + 2);
    }
  } else {
    auto colon = rest.rfind(':');
    out.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  if (out.host.empty() ||
      (!port.empty() && !std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); }))) {
    return Unexpected(Errorf("nodelink: proxy address %q is not host:port", rest));
  }
  // libcurl's default port for a proxy.
  out.port = port.empty() ? "1080" : port;
  return out;
}

}  // namespace

std::optional<std::string> ProcessEnv(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

Result<std::optional<Proxy>> ProxyFor(bool tls, const std::string& host, const EnvLookup& env) {
  auto value = tls ? firstSet(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                   : firstSet(env, {"http_proxy", "all_proxy", "ALL_PROXY"});
  if (!value) return std::optional<Proxy>{};
  if (auto noProxy = firstSet(env, {"no_proxy", "NO_PROXY"}); noProxy && bypassed(host, *noProxy)) {
    return std::optional<Proxy>{};
  }
  TW_ASSIGN_OR_RETURN(auto proxy, parseProxy(*value));
  return std::optional<Proxy>{std::move(proxy)};
}

}  // namespace tw::nodelink
