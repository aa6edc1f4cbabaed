// Turning OpenSSL's thread-local error queue into an Error.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace tw::crypto {

// The most recent error on OpenSSL's queue as an Error (`fallback` when the queue is
// empty). The queue is cleared so later calls start clean.
Error OpenSSLError(std::string_view fallback);

}  // namespace tw::crypto
