// The bytes the server writes (status line, header, chunks, the access-log line) and the
// client address it reads from a request, kept apart from any socket so they can be
// tested as plain functions. Thread-safe: no shared state (Date caches per thread).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.hpp"

namespace tw::http::wire {

// The current time as an HTTP date ("Tue, 15 Dec 2026 12:28:56 GMT"), formatted at most
// once a second per thread.
std::string Date();

bool StatusHasBody(int status);

struct HeadOptions {
  std::optional<size_t> length = std::nullopt;  // the whole body's size, when it is known
  bool chunked = false;                         // the body follows in chunks (only without `length`)
  bool keepAlive = true;
};
// The status line and header of an answer. The handler's own Content-Length is kept only
// when `length` is unset; Transfer-Encoding and Connection are the server's to write.
// CR and LF in names and values are dropped: values come partly from outside input.
std::string Head(int status, const Headers& headers, const HeadOptions& options);

// One chunk of a chunked body; nothing for empty data (an empty chunk ends the body).
void AppendChunk(std::string& out, std::string_view data);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// "http: IP METHOD PATH STATUS BYTES 1.234ms". Control characters, backslashes and bytes
// that are not valid UTF-8 in the method and path are written as \xNN, so a request can
// never forge or split a log line.
std::string AccessLine(std::string_view clientIP, std::string_view method, std::string_view path, int status,
                       size_t bytes, std::chrono::microseconds took);

// The address a request comes from. Forwarding headers are believed only from a peer
// named in `trustedProxies`: then the client is the last X-Forwarded-For address that is
// not itself a trusted proxy (a client can prepend anything, but the proxy appends the
// address it saw), else X-Real-IP, else the peer. An IPv4-mapped IPv6 peer is written as IPv4.
std::string ClientIP(std::string_view peerIP, const Headers& headers, const std::vector<std::string>& trustedProxies);

}  // namespace tw::http::wire
