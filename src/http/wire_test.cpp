/*
 * Table tests for the HTTP wire helpers. Head builds a response head from a status, the handler's
 * headers and framing options. AppendChunk frames one piece of a chunked body. AccessLine writes
 * one log line in which the request's own bytes are escaped. ClientIP takes the client's address
 * from forwarding headers only when the direct peer is a trusted proxy. Every table case runs
 * under SCOPED_TRACE, so a failure names the case it came from.
 */
#include "http/wire.hpp"

#include <gtest/gtest.h>

namespace tw::http::wire {
namespace {

using namespace std::chrono_literals;

// Calls Add once for each pair, in order, so a repeated name becomes repeated fields instead of
// replacing the earlier one. The "repeated fields are one list" case relies on this.
Headers headersOf(std::vector<std::pair<std::string, std::string>> fields) {
  Headers h;
  for (auto& [name, value] : fields) h.Add(name, value);
  return h;
}

TEST(Wire, Head) {
  struct Case {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    HeadOptions options;
    std::string want;
  };
  // Every case passes exactly this Date field, and each expected head shows it once, right after
  // the status line. So Head keeps a Date the handler set and does not add a second one.
  const std::string date = "Date: Tue, 15 Dec 2026 12:00:00 GMT\r\n";
  // The options decide the framing. A length becomes Content-Length and replaces the handler's 99
  // with 5. Chunked becomes Transfer-Encoding: chunked, and keepAlive false adds Connection:
  // close. A 304 with length 0 gets no Content-Length at all. CR and LF are removed from values,
  // so the Location case stays a single field.
  const Case cases[] = {
      {"known length replaces the handler's",
       200,
       {{"Date", "Tue, 15 Dec 2026 12:00:00 GMT"}, {"Content-Length", "99"}, {"Content-Type", "text/plain"}},
       {.length = 5},
       "HTTP/1.1 200 OK\r\n" + date + "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\n"},
      {"chunked, closing",
       500,
       {{"Date", "Tue, 15 Dec 2026 12:00:00 GMT"}},
       {.chunked = true, .keepAlive = false},
       "HTTP/1.1 500 Internal Server Error\r\n" + date + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"},
      {"no body for 204 and 304",
       304,
       {{"Date", "Tue, 15 Dec 2026 12:00:00 GMT"}},
       {.length = 0},
       "HTTP/1.1 304 Not Modified\r\n" + date + "\r\n"},
      {"the server writes Connection and Transfer-Encoding",
       200,
       {{"Date", "Tue, 15 Dec 2026 12:00:00 GMT"}, {"connection", "keep-alive"}, {"Transfer-Encoding", "gzip"}},
       {.chunked = true},
       "HTTP/1.1 200 OK\r\n" + date + "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"},
      {"a handler's keep-alive gives way to a closing connection",
       200,
       {{"Date", "Tue, 15 Dec 2026 12:00:00 GMT"}, {"Connection", "keep-alive"}},
       {.length = 0, .keepAlive = false},
       "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 0\r\nConnection: close\r\n\r\n"},
      {"line breaks in values cannot add fields",
       302,
       {{"Date", "Tue, 15 Dec 2026 12:00:00 GMT"}, {"Location", "/x\r\nSet-Cookie: a=b"}},
       {.length = 0},
       "HTTP/1.1 302 Found\r\n" + date + "Location: /xSet-Cookie: a=b\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Head(c.status, headersOf(c.headers), c.options), c.want);
  }
  // With no Date from the handler, Head adds the current one. The expected text is built from
  // Date(), so the test needs no fixed clock.
  std::string withDate = Head(200, Headers{}, {.length = 0});
  EXPECT_NE(withDate.find("\r\nDate: " + Date() + "\r\n"), std::string::npos) << withDate;
}

TEST(Wire, Chunks) {
  std::string out;
  AppendChunk(out, "");
  EXPECT_EQ(out, "");  // an empty chunk would end the body
  // The size line is the length in lowercase hex: 26 bytes give "1a". The bytes follow, then CRLF.
  AppendChunk(out, std::string(26, 'a'));
  EXPECT_EQ(out, "1a\r\n" + std::string(26, 'a') + "\r\n");
}

// AccessLine escapes each byte that could fake or garble a log line as \xNN. These are control
// bytes, space, backslash, DEL, bytes that are not valid UTF-8, and the UTF-8 encodings of U+2028
// and U+0085. Valid multi-byte text such as CJK passes through unchanged.
TEST(Wire, AccessLineCannotBeForged) {
  struct Case {
    std::string method, path, want;
  };
  // In the second case the newline and every space of the injected text become \x0a and \x20, so
  // the whole thing stays inside the path field. The backslash becomes \x5c, so a literal "\x" in
  // a path cannot pass for an escape.
  const Case cases[] = {
      {"GET", "/api/resources", "GET /api/resources"},
      {"GET", "/x\n2026/12/15 12:00:00 http: 1.2.3.4 GET /admin 200",
       "GET /x\\x0a2026/12/15\\x2012:00:00\\x20http:"
       "\\x201.2.3.4\\x20GET\\x20/admin\\x20200"},
      {"GET", "/a\r\x1b[31m\x7f", "GET /a\\x0d\\x1b[31m\\x7f"},
      {"GET", "/back\\slash", "GET /back\\x5cslash"},
      {"GET", "/文件/ok", "GET /文件/ok"},
      {"GET", "/bad\xff\xc3", "GET /bad\\xff\\xc3"},
      {"GET", "/sep\u2028\u0085", "GET /sep\\xe2\\x80\\xa8\\xc2\\x85"},
      {"G\tT", "/", "G\\x09T /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The fixed arguments are status 200, 12 bytes and 1234 µs, which prints as 1.234ms.
    EXPECT_EQ(AccessLine("10.0.0.1", c.method, c.path, 200, 12, 1234us),
              "http: 10.0.0.1 " + c.want + " 200 12 1.234ms");
  }
}

// ClientIP believes forwarding headers only when the peer is in the trusted list. It then reads
// X-Forwarded-For from the right, skipping trusted hops, and returns the first untrusted entry. It
// uses X-Real-IP only when no X-Forwarded-For is present. It falls back to the peer when every hop
// is trusted or any entry is malformed.
TEST(Wire, ClientIPBelievesOnlyTrustedProxies) {
  struct Case {
    const char* name;
    std::string peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> trusted;
    std::string want;
  };
  const std::vector<std::string> proxy = {"127.0.0.1"};
  const std::vector<std::string> two = {"127.0.0.1", "10.0.0.9"};
  // Bracketed IPv6 entries come back without brackets and in lowercase. An IPv4-mapped peer is
  // matched against the trusted list in its IPv4 form.
  const Case cases[] = {
      {"no proxy configured: loopback is not enough", "127.0.0.1", {{"X-Forwarded-For", "6.6.6.6"}}, {}, "127.0.0.1"},
      {"an untrusted peer", "192.168.1.5", {{"X-Forwarded-For", "6.6.6.6"}}, proxy, "192.168.1.5"},
      {"the proxy's own entry is the last",
       "127.0.0.1",
       {{"X-Forwarded-For", "6.6.6.6, 203.0.113.7"}},
       proxy,
       "203.0.113.7"},
      {"trusted hops are skipped", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.7,10.0.0.9"}}, two, "203.0.113.7"},
      {"repeated fields are one list",
       "127.0.0.1",
       {{"X-Forwarded-For", "6.6.6.6"}, {"x-forwarded-for", " 203.0.113.8 "}},
       proxy,
       "203.0.113.8"},
      {"garbage means no belief", "127.0.0.1", {{"X-Forwarded-For", "6.6.6.6, evil\n"}}, proxy, "127.0.0.1"},
      {"X-Real-IP without X-Forwarded-For", "127.0.0.1", {{"X-Real-IP", "203.0.113.9"}}, proxy, "203.0.113.9"},
      {"X-Real-IP that is not an address", "127.0.0.1", {{"X-Real-IP", "x y"}}, proxy, "127.0.0.1"},
      {"IPv6 forwarded", "127.0.0.1", {{"X-Forwarded-For", "[2001:DB8::1]"}}, proxy, "2001:db8::1"},
      {"mapped peer written as IPv4", "::ffff:127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, proxy, "203.0.113.7"},
      {"all hops trusted", "127.0.0.1", {{"X-Forwarded-For", "10.0.0.9"}}, two, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClientIP(c.peer, headersOf(c.headers), c.trusted), c.want);
  }
}

}  // namespace
}  // namespace tw::http::wire
