/*
 * Builds the server's raw response bytes and log line from plain values. Head assembles the status
 * line and header, adding Date, framing and Connection. AppendChunk and kLastChunk frame a chunked
 * body. AccessLine escapes request text for the log, and ClientIP chooses the client address from
 * the peer and the forwarding headers.
 */
#include "http/wire.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cstring>
#include <ctime>

#include "base/utf8.hpp"

namespace tw::http::wire {

std::string Date() {
  // Because these are thread_local, each thread has its own copy and needs no lock; the text is
  // rebuilt only when the second changes.
  thread_local time_t cachedAt = 0;
  thread_local std::string cached;
  time_t now = time(nullptr);
  if (now != cachedAt) {
    struct tm g;
    gmtime_r(&now, &g);
    char buf[64];
    size_t n = strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
    cached.assign(buf, n);
    cachedAt = now;
  }
  return cached;
}

// 1xx, 204 and 304 carry no body, so Head writes no Content-Length or chunked framing for them.
bool StatusHasBody(int status) { return !(status < 200 || status == 204 || status == 304); }

namespace {

void appendHeaderText(std::string& out, std::string_view v) {
  for (char c : v) {
    // Dropping CR and LF keeps a value from ending the header line early and starting a forged
    // field.
    if (c != '\r' && c != '\n') out.push_back(c);
  }
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  appendHeaderText(out, name);
  out += ": ";
  appendHeaderText(out, value);
  out += "\r\n";
}

}  // namespace

std::string Head(int status, const Headers& headers, const HeadOptions& options) {
  namespace bhttp = boost::beast::http;
  std::string out = "HTTP/1.1 ";
  out.reserve(256);
  out += std::to_string(status);
  out += ' ';
  auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  bool hasDate = false;
  bool askedKeepAlive = false;
  for (const auto& f : headers.Fields()) {
    if (EqualFold(f.name, "Connection")) {
      // The handler's Connection fields are never copied; a "keep-alive" among them is only
      // remembered, and it is echoed back when the connection stays open.
      askedKeepAlive = askedKeepAlive || EqualFold(f.value, "keep-alive");
      continue;
    }
    if (EqualFold(f.name, "Transfer-Encoding")) continue;
    // With a known length the server writes its own Content-Length, so the handler's is skipped to
    // avoid sending two.
    if (options.length && EqualFold(f.name, "Content-Length")) continue;
    hasDate = hasDate || EqualFold(f.name, "Date");
    appendField(out, f.name, f.value);
  }
  if (!hasDate) appendField(out, "Date", Date());
  if (StatusHasBody(status)) {
    if (options.length) {
      appendField(out, "Content-Length", std::to_string(*options.length));
    } else if (options.chunked) {
      out += "Transfer-Encoding: chunked\r\n";
    }
  }
  if (!options.keepAlive) {
    out += "Connection: close\r\n";
  } else if (askedKeepAlive) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

void AppendChunk(std::string& out, std::string_view data) {
  if (data.empty()) return;
  char size[24];
  // The chunk size is written in hex: 300 bytes gives "12c\r\n".
  int n = snprintf(size, sizeof size, "%zx\r\n", data.size());
  out.append(size, static_cast<size_t>(n));
  out += data;
  out += "\r\n";
}

namespace {

void appendEscapedByte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// Printable UTF-8 as it is; everything a terminal or a log reader could take for a line
// break, a field separator or an escape sequence as \xNN per byte.
void appendLogSafe(std::string& out, std::string_view s) {
  while (!s.empty()) {
    auto [cp, len] = utf8::Decode(s);
    // Spaces and C0 controls (cp <= 0x20), DEL, backslash, C1 controls and U+2028/U+2029 are
    // escaped. Backslash is included so that a literal "\x41" in a path cannot pass for an escape.
    bool plain = cp > 0x20 && cp != 0x7f && cp != '\\' && !(cp >= 0x80 && cp < 0xa0) && cp != 0x2028 && cp != 0x2029;
    if (plain) {
      out.append(s.data(), len);
    } else {
      // Each byte of the sequence is escaped, so a space becomes "\x20" and U+2028 becomes three
      // escapes.
      for (size_t i = 0; i < len; ++i) appendEscapedByte(out, static_cast<unsigned char>(s[i]));
    }
    s.remove_prefix(len);
  }
}

}  // namespace

std::string AccessLine(std::string_view clientIP, std::string_view method, std::string_view path, int status,
                       size_t bytes, std::chrono::microseconds took) {
  std::string out = "http: ";
  out.reserve(64 + path.size());
  out += clientIP;
  out += ' ';
  appendLogSafe(out, method);
  out += ' ';
  appendLogSafe(out, path);
  out += ' ';
  out += std::to_string(status);
  out += ' ';
  out += std::to_string(bytes);
  out += ' ';
  auto us = took.count();
  // Milliseconds with three decimals: 1234567 µs prints "1234.567ms".
  out += std::to_string(us / 1000);
  char frac[8];
  snprintf(frac, sizeof frac, ".%03dms", static_cast<int>(us % 1000));
  out += frac;
  return out;
}

namespace {

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The address in its plain text form, or "" when `s` is not an IP address.
std::string canonicalIP(std::string_view s) {
  std::string text(trimSpaces(s));
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  char buf[INET6_ADDRSTRLEN];
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, buf, sizeof buf);
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return "";
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    memcpy(&v4, &v6.s6_addr[12], 4);
    return inet_ntop(AF_INET, &v4, buf, sizeof buf);
  }
  return inet_ntop(AF_INET6, &v6, buf, sizeof buf);
}

bool isTrusted(const std::string& ip, const std::vector<std::string>& trusted) {
  return std::find(trusted.begin(), trusted.end(), ip) != trusted.end();
}

}  // namespace

std::string ClientIP(std::string_view peerIP, const Headers& headers, const std::vector<std::string>& trustedProxies) {
  std::string peer = canonicalIP(peerIP);
  // An unparsable peer is returned as given and is never looked up in the trusted list.
  if (peer.empty()) return std::string(peerIP);
  if (trustedProxies.empty() || !isTrusted(peer, trustedProxies)) return peer;
  // Every X-Forwarded-For field, in order, as one list; walked from the end.
  std::vector<std::string_view> hops;
  for (const auto& f : headers.Fields()) {
    if (!EqualFold(f.name, "X-Forwarded-For")) continue;
    std::string_view v = f.value;
    while (true) {
      size_t comma = v.find(',');
      hops.push_back(v.substr(0, comma));
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    std::string ip = canonicalIP(*it);
    if (ip.empty()) return peer;  // a hop the proxy chain did not write sensibly: trust none of it
    if (!isTrusted(ip, trustedProxies)) return ip;
  }
  // X-Real-IP is consulted only when no X-Forwarded-For field was present; when every hop was
  // trusted, the peer is returned.
  if (hops.empty()) {
    if (std::string real = canonicalIP(headers.Get("X-Real-IP")); !real.empty()) return real;
  }
  return peer;
}

}  // namespace tw::http::wire
