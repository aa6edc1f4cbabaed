// Wall-clock times as the node writes and reads them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

inline const Sentinel ErrBadTime{"cannot parse time"};

Time Now();

// RFC 3339 in UTC with the fraction of the second as needed (up to nine digits, trailing
// zeros dropped, no dot when zero) and "Z": 2025-01-31T08:15:02.5Z. This is also the text
// form of timestamps in the database.
std::string FormatTime(Time t);

// Parses RFC 3339 with or without a fraction and with "Z" or a numeric offset; also the
// SQLite forms "2025-01-31 08:15:02[.5]" (taken as UTC).
Result<Time> ParseTime(std::string_view text);

}  // namespace tw
