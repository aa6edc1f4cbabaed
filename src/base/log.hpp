// The process-wide logger: one line per call on standard error, prefixed with the local
// date and time ("2025/01/31 08:15:02 "). Thread-safe. Secrets never go in a log line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/format.hpp"

namespace tw::log {

void Line(std::string_view message);

template <class... Args>
void Printf(const char* format, const Args&... args) {
  Line(Sprintf(format, args...));
}

// For frequent, low-stakes lines (one per HTTP request): gathered in memory and written
// within a tenth of a second, or at once when much has gathered. Lines written with Line
// (and Fatal) first write out what was gathered, so the order of lines is kept.
void Buffered(std::string_view message);

template <class... Args>
void BufferedPrintf(const char* format, const Args&... args) {
  Buffered(Sprintf(format, args...));
}

// Writes out what Buffered gathered.
void Flush();

// Writes the line and ends the process at once with status 1, running no clean-up.
[[noreturn]] void FatalLine(std::string_view message);

template <class... Args>
[[noreturn]] void Fatalf(const char* format, const Args&... args) {
  FatalLine(Sprintf(format, args...));
}

// Tests capture log lines: while set, lines go to the sink instead of standard error.
void SetSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace tw::log
