/*
 * Implements the Request accessors over the raw request data: router-set path parameters, the
 * query string decoded anew on every call, and cookies taken from each Cookie header. Query,
 * QueryAll and HasQuery share one splitter that walks rawQuery pair by pair and stops as soon as
 * its callback returns true, so Query keeps the first match and QueryAll, whose callback never
 * stops, collects every one. Nothing is cached, so each call splits and decodes again.
 */
#include "http/request.hpp"

#include "base/encoding.hpp"

namespace tw::http {

std::string PercentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A '%' followed by two hex digits becomes one byte, so "a%2Fb" gives "a/b"; a '%' with a
    // non-hex or missing digit is copied as written, and '+' turns into a space only when
    // plusIsSpace is set.
    if (c == '%' && i + 2 < s.size()) {
      int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

// Returns a copy of the value, or "" when the router set no such parameter.
std::string Request::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

namespace {
// Calls fn(key, value) for each "key=value" pair of the query, decoded.
template <class Fn>
bool forEachQuery(std::string_view q, Fn fn) {
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // Empty pairs from "&&" or a trailing "&" are skipped, and a pair without '=' gets an empty
    // value, so "a&b=1" reports a="" and then b="1".
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1), true);
    // A true from fn stops the walk and is returned; HasQuery returns that result directly.
    if (fn(key, value)) return true;
  }
  return false;
}
}  // namespace

std::string Request::Query(std::string_view name) const {
  std::string found;
  forEachQuery(rawQuery, [&](const std::string& k, const std::string& v) {
    if (k != name) return false;
    found = v;
    return true;
  });
  return found;
}

std::vector<std::string> Request::QueryAll(std::string_view name) const {
  std::vector<std::string> out;
  forEachQuery(rawQuery, [&](const std::string& k, const std::string& v) {
    if (k == name) out.push_back(v);
    return false;
  });
  return out;
}

bool Request::HasQuery(std::string_view name) const {
  return forEachQuery(rawQuery, [&](const std::string& k, const std::string&) { return k == name; });
}

std::string Request::Cookie(std::string_view name) const {
  // Each Cookie header is searched in turn and the first pair whose trimmed name equals `name`
  // exactly wins. Pairs without '=' are skipped, and a value wrapped in double quotes loses them,
  // so a="x y" gives x y; values are not percent-decoded.
  for (const std::string& header : headers.Values("Cookie")) {
    std::string_view rest = header;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view value = part.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return "";
}

}  // namespace tw::http
