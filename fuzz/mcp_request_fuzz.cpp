// JSON-RPC messages as MCP clients post them: every message is answered, with JSON unless it
// is a notification, and tool arguments never reach a route other than the tool's own.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "http/router.hpp"
#include "publicapi/mcp.hpp"
#include "testing/recorder.hpp"

namespace {

tw::http::Router& router() {
  static tw::http::Router* r = [] {
    auto* out = new tw::http::Router();
    static tw::publicapi::MCP mcp;
    auto group = out->Root();
    mcp.Mount(group, *out);
    // Each route answers its own pattern, so a call that lands elsewhere is seen.
    for (const char* p : {"/api/v1/templates", "/api/v1/resources", "/api/v1/resources/:id"}) {
      group.GET(p, [](tw::http::ResponseWriter& w, tw::http::Request& req) {
        std::string body = nlohmann::json{{"pattern", req.pattern}, {"id", req.Param("id")}}.dump();
        if (!w.Write(body)) std::abort();
      });
    }
    out->Fallback([](tw::http::ResponseWriter&, tw::http::Request&) { std::abort(); });
    return out;
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tw::http::Request req;
  req.method = "POST";
  req.path = req.target = "/api/v1/mcp";
  req.body.assign(reinterpret_cast<const char*>(data), size);
  tw::testing::Recorder w;
  router().Serve(w, req, router().Find(req.method, req.path));
  if (w.status == 0) std::abort();
  if (w.status != 202 && !nlohmann::json::accept(w.body)) std::abort();
  return 0;
}
