// Percent-encoding of URL components (RFC 3986).
#pragma once

#include <string>
#include <string_view>

namespace tw {

// Every byte but the unreserved characters (letters, digits, "-", ".", "_", "~") and, when
// `keepSlash`, "/" becomes "%XX" with upper-case digits.
std::string PercentEncode(std::string_view s, bool keepSlash = false);

}  // namespace tw
