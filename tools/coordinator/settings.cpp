/*
 * Builds the coordination server's Settings from an Env lookup, so tests can pass any
 * name-to-value function and the server passes ProcessEnv. LoadSettings resolves the data
 * directory, overrides the listen address and ports only with non-empty values, then checks both
 * ports and the envelope rate and returns the first error it finds.
 */
#include "coordinator/settings.hpp"

#include <cstdlib>

namespace tw::coordinator {

namespace {

// Accepts one to five ASCII digits whose value is at most 65535. The length check keeps std::stoi
// from overflowing. "0" and "00080" pass, and "65536" fails.
bool validPort(const std::string& p) {
  if (p.empty() || p.size() > 5) return false;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoi(p) <= 65535;
}

// Matching is exact and case-sensitive, so "TRUE" or "Yes" count as false.
bool truthy(const std::string& v) { return v == "1" || v == "true" || v == "yes" || v == "on"; }

}  // namespace

std::optional<std::string> ProcessEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

Result<Settings> LoadSettings(const Env& env) {
  // An unset variable and one set to the empty string are treated the same.
  auto get = [&](std::string_view name) { return env(name).value_or(""); };
  Settings s;
  s.dataDir = get("COORDINATOR_DATA_DIR");
  if (s.dataDir.empty()) {
    std::string xdg = get("XDG_DATA_HOME");
    std::string home = get("HOME");
    // A relative $XDG_DATA_HOME is ignored and $HOME is used instead.
    if (!xdg.empty() && xdg.front() == '/') {
      s.dataDir = xdg + "/tarnwick-coordinator";
    } else if (!home.empty()) {
      s.dataDir = home + "/.local/share/tarnwick-coordinator";
    } else {
      return Unexpected(Error::New("set COORDINATOR_DATA_DIR: neither $XDG_DATA_HOME nor $HOME is set"));
    }
  }
  if (auto v = get("BIND_ADDR"); !v.empty()) s.bindAddr = v;
  if (auto v = get("PORT"); !v.empty()) s.port = v;
  if (auto v = get("COORDINATOR_STUN_PORT"); !v.empty()) s.stunPort = v;
  if (!validPort(s.port)) return Unexpected(Errorf("PORT must be a port number, got %q", s.port));
  if (!validPort(s.stunPort)) {
    return Unexpected(Errorf("COORDINATOR_STUN_PORT must be a port number, got %q", s.stunPort));
  }
  s.openSignup = truthy(get("COORDINATOR_OPEN_SIGNUP"));
  if (auto v = get("COORDINATOR_ENVELOPES_PER_SECOND"); !v.empty()) {
    // Nine digits at most keeps std::stoi inside int. "0" and "000" are rejected as zero, and
    // signs or spaces are rejected as non-digits.
    if (v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) == 0) {
      return Unexpected(Errorf("COORDINATOR_ENVELOPES_PER_SECOND must be a positive number, got %q", v));
    }
    s.envelopesPerSecond = std::stoi(v);
  }
  std::string secure = get("SECURE_COOKIES");
  // Any non-empty value other than "false" turns secure cookies on, including "0" or "no".
  s.secureCookies = !secure.empty() && secure != "false";
  return s;
}

}  // namespace tw::coordinator
