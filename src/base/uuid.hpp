// UUIDs in their lowercase 8-4-4-4-12 text form.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::uuid {

// A random (version 4) UUID. Aborts only if the system random source fails.
std::string NewV4();

// A name-based (version 5, SHA-1) UUID in the namespace given as UUID text.
Result<std::string> NewV5(std::string_view namespaceId, std::string_view name);

// True for the canonical lowercase or uppercase form.
bool Valid(std::string_view text);
// The 16 bytes of a UUID in text form.
Result<std::string> Parse(std::string_view text);
std::string Format(std::string_view sixteenBytes);

}  // namespace tw::uuid
