// The machine secrets kept in the data directory (jwt_secret, encryption_key).
#pragma once

#include <string>

#include "base/error.hpp"

namespace tw::config {

// The trimmed text of the secret file at `path`. A missing file is created with 32
// random bytes in standard base64 and a newline (mode 0600); an existing one is never
// rewritten, and an empty one is an error.
Result<std::string> LoadOrCreateSecret(const std::string& path);

}  // namespace tw::config
