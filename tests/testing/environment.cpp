/*
 * ScopedEnvironment copies every NAME=value entry on construction and on destruction clears the
 * environment and sets them back; ScopedChdir returns to the directory current at construction.
 */
#include "testing/environment.hpp"

#include <stdlib.h>
#include <unistd.h>

extern char** environ;

namespace tw::testing {

ScopedEnvironment::ScopedEnvironment() {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) saved_.emplace_back(*e);
}

ScopedEnvironment::~ScopedEnvironment() {
  ::clearenv();
  for (const std::string& entry : saved_) {
    size_t eq = entry.find('=');
    // Entries without '=' cannot be set again and are skipped.
    if (eq == std::string::npos) continue;
    ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::Unset(const std::string& name) { ::unsetenv(name.c_str()); }

ScopedChdir::ScopedChdir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if the old directory is gone.
  std::filesystem::current_path(old_, ec);
}

}  // namespace tw::testing
