// The quoting rules of the two launcher files, as pure functions: systemd unit files
// (systemd.syntax(7), systemd.service(5)) and desktop entries (the Exec key of the
// Desktop Entry Specification). Each writer has a reader that undoes it, so what a file
// says can be read back exactly.
//
// The writers take text that Writable accepts: neither format can carry control
// characters in these places, and both are UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tw::autostart {

// Fails for text with ASCII control characters or invalid UTF-8.
Result<> Writable(std::string_view text);

// One word of a unit file value in double quotes: backslash and double quote escaped
// with a backslash, "%" doubled (specifiers). For Environment= and the executable.
std::string SystemdQuote(std::string_view text);
// The same for an argument of ExecStart=, where "$" is doubled too (variable expansion).
std::string SystemdQuoteArg(std::string_view text);
// The words of a unit file value with quotes, escapes and doubled "%" undone; with
// `execArgs` doubled "$" as well.
std::vector<std::string> SystemdWords(std::string_view value, bool execArgs);

// A command line for the Exec key: each argument in double quotes with '"', '`', '$'
// and '\' escaped, "%" doubled, and then the string escapes of the key's value type
// (a backslash doubled once more).
std::string DesktopExec(const std::vector<std::string>& argv);
// The arguments of an Exec value, every quoting and escape undone.
std::vector<std::string> DesktopExecArgs(std::string_view value);

}  // namespace tw::autostart
