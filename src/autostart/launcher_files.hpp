// The text of the two launcher files and what is read back from them: a systemd user
// unit and an XDG autostart desktop entry. Both begin with the same comment line.
#pragma once

#include <string>
#include <string_view>

#include "autostart/env_command.hpp"
#include "base/error.hpp"

namespace tw::autostart {

inline constexpr const char* kUnitName = "tarnwick-node.service";
inline constexpr const char* kDesktopEntryName = "tarnwick-node.desktop";

// The unit: the variables as Environment= lines (sorted by name), the program as
// ExecStart= (through env(1) when its path has characters systemd refuses in an
// executable's name), restarted on failure, output appended to `logPath`.
Result<std::string> UnitText(const EnvCommand& command, const std::string& logPath);
// What the ExecStart= line of a unit starts.
EnvCommand UnitCommand(std::string_view text);

// The desktop entry: Exec= runs the program through env(1) with the variables.
Result<std::string> DesktopEntryText(const EnvCommand& command);
// The argv of the Exec= line of a desktop entry; empty when it has none.
std::vector<std::string> DesktopEntryArgv(std::string_view text);

}  // namespace tw::autostart
