// The user's systemd manager, reached through systemctl --user with an argument vector.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace tw::autostart::systemd {

// Whether a user manager answers (systemctl --user show-environment succeeds).
bool ManagerAnswers();

// Runs systemctl --user with `args`; a non-zero exit is an error carrying its output.
Result<> Systemctl(const std::vector<std::string>& args);

// Whether the unit is active now.
bool IsActive(const std::string& unit);

}  // namespace tw::autostart::systemd
