// Bytes from the operating system's cryptographic random source.
#pragma once

#include <string>

#include "base/error.hpp"

namespace tw {

Result<std::string> RandomBytes(size_t n);

}  // namespace tw
