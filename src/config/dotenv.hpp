// A loader for `.env` files in the common syntax:
//
//   # comment                      blank lines and comment lines are skipped
//   NAME=value                     unquoted: trimmed; " #" starts a comment
//   export NAME=value              the "export " prefix is allowed
//   NAME='literal $text'           single quotes: taken as written, may span lines
//   NAME="a\n${OTHER} $X"          double quotes: escapes \n \t \r \" \\ \$ and
//                                  references, may span lines
//   NAME=${OTHER}/bin              references work in unquoted values too
//
// A reference `${NAME}` or `$NAME` stands for the value that variable will have once the
// file is loaded: its value in the environment when it is set there (even when empty),
// otherwise its latest definition earlier in the file, otherwise nothing. A line that
// does not fit the syntax (a bad name, no "=", an unterminated quote, text after a
// closing quote) is skipped, as is a value that grows beyond 128 KiB.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::config {

struct EnvVar {
  std::string name;
  std::string value;
};

// The value of a variable outside the file, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The variables `text` defines, in the order of their first definition; a name defined
// twice keeps its last value. `lookup` may be empty (nothing is set outside the file).
std::vector<EnvVar> ParseDotenv(std::string_view text, const EnvLookup& lookup);

// Sets each variable the file at `path` defines unless the environment already has that
// name, even with an empty value. A missing, unreadable or oversized file is ignored.
// Changes the process environment: call it before other threads read it.
void LoadDotenv(const std::string& path);

}  // namespace tw::config
