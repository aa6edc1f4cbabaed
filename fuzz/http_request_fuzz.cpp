// Request heads as a client may send them: the HTTP parser, then what the node reads out
// of a request (path, query, the session cookie's token, route lookup, the client address
// behind a proxy, the access line) and a JSON body
// through the binder.
#include <boost/beast/http.hpp>

#include <cstdint>
#include <string>

#include "auth/host.hpp"
#include "auth/jwt.hpp"
#include "http/binder.hpp"
#include "http/request.hpp"
#include "http/router.hpp"
#include "http/wire.hpp"

namespace {

// Target of the binder for fuzzed JSON bodies.
struct sample {
  std::string Name;
  std::vector<std::string> Tags;
  std::optional<int64_t> Limit;
};

// Rules: name is required and 3 to 64 long, tags holds at most 4 entries, limit is at least 1.
const tw::http::Binder<sample> kBinder("sample",
                                       {tw::http::Field("Name", "name", &sample::Name, "required,min=3,max=64"),
                                        tw::http::Field("Tags", "tags", &sample::Tags, "max=4"),
                                        tw::http::Field("Limit", "limit", &sample::Limit, "min=1")});

// Built once and never freed, so it lasts the whole run. Routes with parameters exercise matching
// of path segments.
tw::http::Router& router() {
  static tw::http::Router* r = [] {
    auto* r = new tw::http::Router();
    auto g = r->Root();
    g.GET("/api/resources/:id", [](tw::http::ResponseWriter&, tw::http::Request&) {});
    g.POST("/api/resources/:id/files/:fileId", [](tw::http::ResponseWriter&, tw::http::Request&) {});
    g.GET("/api/tags", [](tw::http::ResponseWriter&, tw::http::Request&) {});
    return r;
  }();
  return *r;
}

// A fixed secret; only the parsing of fuzzed cookie values is exercised here.
const tw::auth::JWTManager& tokens() {
  static const auto* m = new tw::auth::JWTManager("fuzz secret");
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace bhttp = boost::beast::http;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bhttp::request_parser<bhttp::string_body> parser;
  // Heads of up to 64 KiB and bodies of up to 1 MiB. Eager parsing lets one put call read the body
  // as well.
  parser.header_limit(64 * 1024);
  parser.body_limit(1 << 20);
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(input.data(), input.size()), ec);
  // A parse error is ignored; only inputs whose head finished go on.
  if (!parser.is_header_done()) return 0;
  auto& msg = parser.get();
  tw::http::Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  for (const auto& f : msg) r.headers.Add(std::string(f.name_string()), std::string(f.value()));
  // The path is the part before the first '?', percent-decoded. The rest is kept raw as the query.
  size_t q = r.target.find('?');
  r.path = tw::http::PercentDecode(std::string_view(r.target).substr(0, q), false);
  if (q != std::string::npos) r.rawQuery = r.target.substr(q + 1);
  (void)r.Query("q");
  (void)r.HasQuery("limit");
  (void)tokens().Parse(r.Cookie("auth_token"));
  (void)tw::auth::isLoopbackName(tw::auth::hostOnly(r.Host()));
  (void)router().Find(r.method, r.path);
  static const std::vector<std::string> kProxies = {"127.0.0.1", "::1"};
  (void)tw::http::wire::ClientIP("127.0.0.1", r.headers, kProxies);
  (void)tw::http::wire::AccessLine("127.0.0.1", r.method, r.path, 200, size, std::chrono::microseconds(1));
  // The body is bound only when the whole message was parsed.
  if (parser.is_done()) (void)kBinder.Bind(msg.body());
  return 0;
}
