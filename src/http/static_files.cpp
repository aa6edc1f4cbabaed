/*
 * Serves an in-memory byte string as an HTTP file. ContentTypeFor picks a type from the name's
 * extension, and ETagFor derives a validator from the content. ServeContent checks If-None-Match
 * first, then a single Range guarded by If-Range, and otherwise sends the whole body. The range
 * parser's three-way result chooses between 206, 416 and the full 200.
 */
#include "http/static_files.hpp"

#include <openssl/evp.h>

#include <charconv>

#include "base/encoding.hpp"

namespace tw::http {

std::string ContentTypeFor(std::string_view name) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".glb", "model/gltf-binary"},
  };
  // The last dot starts the extension, so "app.min.js" yields ".js", and lowercasing lets
  // "LOGO.PNG" match ".png"; a name without a dot, or with an unknown extension, gets the
  // octet-stream default.
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& e : types) {
      if (e.ext == ext) return std::string(e.type);
    }
  }
  return "application/octet-stream";
}

std::string ETagFor(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr);
  // Only the first 16 of the 32 SHA-256 bytes are hex-encoded, which gives 32 hex characters
  // between the quotes.
  return "\"" + HexEncode(std::string_view(reinterpret_cast<char*>(digest), 16)) + "\"";
}

namespace {

bool etagListMatches(std::string_view list, std::string_view etag) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view one = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    // The weak prefix is dropped, so W/"abc" matches the tag "abc".
    if (one.starts_with("W/")) one.remove_prefix(2);
    if (one == "*" || one == etag) return true;
  }
  return false;
}

bool parseNumber(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range. 0: none usable (serve all), 1: ok,
// -1: unsatisfiable.
int parseRange(std::string_view header, uint64_t size, uint64_t& first, uint64_t& last) {
  if (!header.starts_with("bytes=")) return 0;
  header.remove_prefix(6);
  // A multi-range request such as "bytes=0-1,5-6" is not served as ranges; the full body is sent
  // instead.
  if (header.find(',') != std::string_view::npos) return 0;
  size_t dash = header.find('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view a = header.substr(0, dash), b = header.substr(dash + 1);
  uint64_t x = 0, y = 0;
  if (a.empty()) {
    if (!parseNumber(b, y) || y == 0) return -1;
    // Suffix form: "bytes=-500" on a 300-byte body is clamped to 0-299, and on 1000 bytes it gives
    // 500-999.
    first = y >= size ? 0 : size - y;
    last = size - 1;
    return size == 0 ? -1 : 1;
  }
  if (!parseNumber(a, x)) return 0;
  // A start at or past the end cannot overlap, so "bytes=1000-" on 1000 bytes gives 416.
  if (x >= size) return -1;
  first = x;
  last = size - 1;
  if (!b.empty()) {
    if (!parseNumber(b, y) || y < x) return 0;
    // The end is clamped, so "bytes=0-9999" on 100 bytes serves 0-99.
    last = std::min(y, size - 1);
  }
  return 1;
}

}  // namespace

void ServeContent(ResponseWriter& w, const Request& r, std::string_view content, std::string_view contentType,
                  std::string_view etag) {
  auto& h = w.Header();
  if (!etag.empty()) h.Set("ETag", std::string(etag));
  h.Set("Accept-Ranges", "bytes");
  std::string inm = r.headers.Get("If-None-Match");
  // A matching tag answers 304 before Range is looked at, and Content-Type is removed because no
  // body follows.
  if (!inm.empty() && !etag.empty() && etagListMatches(inm, etag)) {
    h.Del("Content-Type");
    w.WriteHeader(304);
    return;
  }
  h.Set("Content-Type", std::string(contentType));
  std::string range = r.headers.Get("Range");
  std::string ifRange = r.headers.Get("If-Range");
  // If-Range must equal the current tag exactly; when it does not, Range is ignored and the full
  // current body is sent.
  if (!range.empty() && (ifRange.empty() || ifRange == etag)) {
    uint64_t first = 0, last = 0;
    int kind = parseRange(range, content.size(), first, last);
    if (kind < 0) {
      h.Set("Content-Range", "bytes */" + std::to_string(content.size()));
      h.Set("Content-Type", "text/plain; charset=utf-8");
      w.WriteHeader(416);
      (void)w.Write("invalid range: failed to overlap\n");
      return;
    }
    if (kind > 0) {
      h.Set("Content-Range",
            "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(content.size()));
      w.WriteHeader(206);
      (void)w.Write(content.substr(first, last - first + 1));
      return;
    }
  }
  w.WriteHeader(200);
  (void)w.Write(content);
}

}  // namespace tw::http
