/*
 * Recognises a WebSocket handshake request by checking the method, Upgrade, the Connection token
 * list, the version and that a key is present.
 */
#include "http/websocket.hpp"

#include "http/request.hpp"

namespace tw::http {

namespace {

bool listsToken(const std::vector<std::string>& values, std::string_view token) {
  for (const auto& v : values) {
    size_t start = 0;
    // Each Connection value is split on commas and trimmed, so "keep-alive, Upgrade" matches
    // "upgrade". Using <= lets the last token, even an empty one, be checked.
    while (start <= v.size()) {
      size_t end = v.find(',', start);
      if (end == std::string::npos) end = v.size();
      std::string_view t(v.data() + start, end - start);
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      if (EqualFold(t, token)) return true;
      start = end + 1;
    }
  }
  return false;
}

}  // namespace

bool IsWebSocketUpgrade(const Request& r) {
  return r.method == "GET" && EqualFold(r.headers.Get("Upgrade"), "websocket") &&
         listsToken(r.headers.Values("Connection"), "upgrade") && r.headers.Get("Sec-WebSocket-Version") == "13" &&
         !r.headers.Get("Sec-WebSocket-Key").empty();
}

}  // namespace tw::http
