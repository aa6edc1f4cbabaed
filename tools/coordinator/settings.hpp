// The coordination server's settings, from environment variables only (a `.env` file in
// the working directory is loaded first and never overrides the environment).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::coordinator {

struct Settings {
  std::string dataDir;  // COORDINATOR_DATA_DIR: the database lives here
  std::string bindAddr = "0.0.0.0";
  std::string port = "8090";
  std::string stunPort = "8081";
  bool openSignup = false;       // COORDINATOR_OPEN_SIGNUP
  int envelopesPerSecond = 100;  // COORDINATOR_ENVELOPES_PER_SECOND, per socket
  bool secureCookies = false;    // SECURE_COOKIES
};

using Env = std::function<std::optional<std::string>(std::string_view)>;

// Reads and checks the settings; the data directory defaults to
// $XDG_DATA_HOME/tarnwick-coordinator, else ~/.local/share/tarnwick-coordinator.
Result<Settings> LoadSettings(const Env& env);

// The process environment.
std::optional<std::string> ProcessEnv(std::string_view name);

}  // namespace tw::coordinator
