// Helpers shared by the transport's tests.
#pragma once

#include <string>

#include "nodesync/conn.hpp"

namespace tw::testing {

// Everything `s` delivers up to the peer's end of stream.
inline Result<std::string> ReadAll(const Context& ctx, nodesync::Stream& s) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    TW_ASSIGN_OR_RETURN(size_t n, s.Read(ctx, buf));
    if (n == 0) return out;
    out.append(buf, n);
  }
}

// n bytes that repeat with no short period, so a chunk delivered twice or out of place
// cannot pass for the right one.
inline std::string Pattern(size_t n, char salt) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + salt + i / 4093) & 0xff);
  return s;
}

}  // namespace tw::testing
