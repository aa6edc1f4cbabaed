/*
 * Serves a JSON-RPC endpoint for Model Context Protocol tool clients at POST /api/v1/mcp. Post
 * checks the protocol version header and the message envelope, and answers initialize, ping and
 * tools/list itself. For tools/call, routeOf turns the named tool and its arguments into a
 * routeCall. That call is built into a sub-request carrying the caller's headers and context and
 * served by the router through the same /api/v1 resource and template routes, into an in-memory
 * capture. The route's status and body become a text tool result. Mount must have stored the
 * router before any Post runs.
 */
#include "publicapi/mcp.hpp"

#include <variant>

#include <nlohmann/json.hpp>

#include "apikeys/guard.hpp"
#include "apikeys/model.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/percent_encoding.hpp"
#include "base/rawjson.hpp"
#include "http/response.hpp"

namespace tw::publicapi {
namespace {

using Json = nlohmann::ordered_json;

// Offered by initialize when the client asks for a version that is not supported.
constexpr std::string_view kLatestVersion = "2025-11-25";
// Accepted in the MCP-Protocol-Version header and in initialize; matched as exact strings.
constexpr std::string_view kVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};

// JSON-RPC error codes.
constexpr int kParseError = -32700;
// Used for a bad envelope, a bad id or an unsupported version.
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
// Used for unknown tools, read-only refusals and arguments that are not an object; other argument
// problems become tool results with isError.
constexpr int kInvalidParams = -32602;

bool supported(std::string_view version) {
  for (std::string_view v : kVersions) {
    if (v == version) return true;
  }
  return false;
}

// An answer captured in memory: what a tool's route answered.
class capture final : public http::ResponseWriter {
 public:
  // Headers set by the route are collected here but never reach the client.
  http::Headers& Header() override { return headers_; }
  // The first status wins. Example: WriteHeader(404) and then WriteHeader(500) leaves 404.
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Result<> Write(std::string_view bytes) override {
    // Writing before any status implies 200, as for a network response.
    if (status_ == 0) status_ = 200;
    body_ += bytes;
    return Ok();
  }
  Result<> Flush() override { return Ok(); }
  // Streamed answers cannot be captured in memory, so a push is refused with an error.
  Result<> Push(std::unique_ptr<http::PushSource>) override {
    return Unexpected(Error::New("publicapi: a tool's answer cannot be pushed"));
  }
  void Abort() override { aborted_ = true; }
  int Status() const override { return status_; }
  // Counts as written once any status is set, by WriteHeader or by Write.
  bool Written() const override { return status_ != 0; }
  size_t BytesWritten() const override { return body_.size(); }

  const std::string& body() const { return body_; }
  bool aborted() const { return aborted_; }

 private:
  http::Headers headers_;
  int status_ = 0;
  std::string body_;
  bool aborted_ = false;
};

// One tool: its description for tools/list and whether it writes.
struct tool {
  const char* name;
  const char* title;
  const char* description;
  // A writing tool is hidden from tools/list and refused by tools/call for keys without write
  // access.
  bool writes;
  Json inputSchema;
};

Json stringProp(const char* description) { return {{"type", "string"}, {"description", description}}; }

// The required list is added only when it is non-empty. additionalProperties false tells clients
// that no other members are taken.
Json objectSchema(Json properties, std::vector<std::string> required = {}) {
  Json s = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) s["required"] = required;
  s["additionalProperties"] = false;
  return s;
}

// Built once, in a function-local static whose initialization C++ makes thread-safe. Its order is
// the order of tools/list.
const std::vector<tool>& tools() {
  static const std::vector<tool> kTools = [] {
    // The 1 to 200 range and the default of 200 match what GET /api/v1/resources reports as its
    // limit.
    const Json limit = {{"type", "integer"},
                        {"minimum", 1},
                        {"maximum", 200},
                        {"description", "at most this many (200 when left out)"}};
    const Json offset = {{"type", "integer"}, {"minimum", 0}, {"description", "skip this many"}};
    const Json tags = {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "tag names"}};
    const Json visibility = {{"type", "string"}, {"enum", Json::array({"private", "shared"})}};
    const Json typeData = {{"type", "object"},
                           {"description",
                            "field values by field key (see list_templates); a secret field reads as "
                            "\"••••••••\", and sending that mask keeps the stored value"}};
    const Json id = stringProp("the resource id");
    return std::vector<tool>{
        {"list_templates", "List templates",
         "The templates this key may use, with their fields; readOnly templates hold passwords and "
         "cannot be created or changed here.",
         false, objectSchema(Json::object())},
        {"search_resources", "Search resources", "Resources whose title, description, fields or tags contain the text.",
         false,
         objectSchema({{"query", stringProp("the text to look for")},
                       {"module", stringProp("only resources of this module")},
                       {"limit", limit}},
                      {"query"})},
        {"list_resources", "List resources",
         "Resources newest first, optionally narrowed by module, template and tags.", false,
         objectSchema({{"module", stringProp("only resources of this module")},
                       {"templateId", stringProp("only resources of this template")},
                       {"tags", tags},
                       {"tagMode", {{"type", "string"}, {"enum", Json::array({"any", "all"})}}},
                       {"limit", limit},
                       {"offset", offset}})},
        {"get_resource", "Read a resource", "One resource with its field values.", false,
         objectSchema({{"id", id}}, {"id"})},
        {"create_resource", "Create a resource",
         "A new resource of a template (templateId), or of the only template of a module (module).", true,
         objectSchema({{"title", stringProp("the title, not empty")},
                       {"templateId", stringProp("the template")},
                       {"module", stringProp("a module with a single template, instead of templateId")},
                       {"description", stringProp("a short description")},
                       {"visibility", visibility},
                       {"typeData", typeData},
                       {"tags", tags},
                       {"spaceId", stringProp("the space (the default one when left out)")}},
                      {"title"})},
        {"update_resource", "Change a resource", "Changes the given members; the others keep their values.", true,
         objectSchema({{"id", id},
                       {"title", stringProp("the new title, not empty")},
                       {"description", stringProp("the new description")},
                       {"visibility", visibility},
                       {"typeData", typeData},
                       {"tags", tags}},
                      {"id"})},
        {"trash_resource", "Move a resource to the trash", "Moves the resource to the trash, where it can be restored.",
         true, objectSchema({{"id", id}}, {"id"})},
    };
  }();
  return kTools;
}

// Linear search with an exact, case-sensitive name match; null when none matches.
const tool* findTool(std::string_view name) {
  for (const tool& t : tools()) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

// Read-only keys see only the non-writing tools. Among writing tools, destructiveHint is true only
// for trash_resource.
Json toolListing(bool writable) {
  Json list = Json::array();
  for (const tool& t : tools()) {
    if (t.writes && !writable) continue;
    Json annotations = {{"title", t.title}, {"readOnlyHint", !t.writes}, {"openWorldHint", false}};
    if (t.writes) annotations["destructiveHint"] = std::string_view(t.name) == "trash_resource";
    list.push_back({{"name", t.name},
                    {"title", t.title},
                    {"description", t.description},
                    {"inputSchema", t.inputSchema},
                    {"annotations", std::move(annotations)}});
  }
  return list;
}

// A request to one of the /api/v1 routes.
struct routeCall {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
};

// Why a call's arguments were refused; answered as a tool error.
struct argumentError {
  std::string message;
};

// The arguments as raw members (byte-exact, for bodies) and as a DOM (for checks).
struct arguments {
  std::vector<rawjson::Member> raw;
  Json dom = Json::object();

  // A member that is null counts as left out.
  const Json* get(const char* name) const {
    auto it = dom.find(name);
    return it == dom.end() || it->is_null() ? nullptr : &*it;
  }
  // Returns nullopt both on a failure and for an optional member left out; callers tell the two
  // apart by err. A later failure overwrites err.
  std::optional<std::string> text(const char* name, bool required, std::optional<argumentError>& err) const {
    const Json* v = get(name);
    if (v == nullptr) {
      if (required) err = argumentError{Sprintf("%s is required", name)};
      return std::nullopt;
    }
    if (!v->is_string()) {
      err = argumentError{Sprintf("%s must be a string", name)};
      return std::nullopt;
    }
    return v->get<std::string>();
  }
  // Only JSON integers pass: 1.5 and "5" are both refused.
  std::optional<int64_t> integer(const char* name, std::optional<argumentError>& err) const {
    const Json* v = get(name);
    if (v == nullptr) return std::nullopt;
    if (!v->is_number_integer()) {
      err = argumentError{Sprintf("%s must be an integer", name)};
      return std::nullopt;
    }
    return v->get<int64_t>();
  }
  // A body of the members named, as sent.
  Result<std::string> body(std::initializer_list<std::string_view> names) const {
    rawjson::ObjectWriter w;
    for (const rawjson::Member& m : raw) {
      for (std::string_view n : names) {
        if (m.key != n) continue;
        TW_ASSIGN_OR_RETURN(std::string compact, rawjson::Compact(m.raw));
        w.Raw(m.key, compact);
      }
    }
    return std::move(w).Finish();
  }
};

// Only the value is percent-encoded; names here are fixed literals.
void addQuery(std::string& q, std::string_view name, std::string_view value) {
  if (!q.empty()) q += '&';
  q += name;
  q += '=';
  q += PercentEncode(value);
}

// A resource id as a path segment: anything that would change the route is no id at all.
bool plainSegment(std::string_view id) {
  // Examples: "a/b", "%2F", "." and ".." all fail.
  return !id.empty() && id.find_first_of("/?#%") == std::string_view::npos && id != "." && id != "..";
}

// err is shared by every check in listing, so a wrong-typed optional argument does not stop the
// loops. The last failing check sets the message reported, except for tags, which answer at once.
std::variant<routeCall, argumentError> routeOf(const tool& t, const arguments& args) {
  std::optional<argumentError> err;
  const std::string name = t.name;
  auto listing = [&](bool search) -> std::variant<routeCall, argumentError> {
    routeCall c{"GET", "/api/v1/resources", "", ""};
    if (search) {
      // The search text is required, and the route takes it as q.
      auto q = args.text("query", true, err);
      if (err) return *err;
      addQuery(c.query, "q", *q);
    }
    for (const char* key : {"module", "templateId", "tagMode"}) {
      if (auto v = args.text(key, false, err)) addQuery(c.query, key, *v);
    }
    for (const char* key : {"limit", "offset"}) {
      if (auto v = args.integer(key, err)) addQuery(c.query, key, std::to_string(*v));
    }
    if (const Json* tags = args.get("tags")) {
      if (!tags->is_array()) return argumentError{"tags must be a list of texts"};
      for (const Json& tag : *tags) {
        if (!tag.is_string()) return argumentError{"tags must be a list of texts"};
        addQuery(c.query, "tag", tag.get<std::string>());
      }
    }
    if (err) return *err;
    return c;
  };
  // Takes no arguments; any that are sent are ignored.
  if (name == "list_templates") return routeCall{"GET", "/api/v1/templates", "", ""};
  if (name == "search_resources") return listing(true);
  if (name == "list_resources") return listing(false);
  // Creation needs no id: the body holds only the members the route binds.
  if (name == "create_resource") {
    auto body =
        args.body({"title", "templateId", "module", "description", "visibility", "typeData", "tags", "spaceId"});
    if (!body) return argumentError{body.error().message()};
    return routeCall{"POST", "/api/v1/resources", "", std::move(*body)};
  }
  // Every remaining tool needs an id.
  auto id = args.text("id", true, err);
  if (err) return *err;
  // Not a path segment: answered as the route answers an id that names nothing.
  const std::string path = "/api/v1/resources/" + (plainSegment(*id) ? *id : std::string("-"));
  if (name == "get_resource") return routeCall{"GET", path, "", ""};
  if (name == "trash_resource") return routeCall{"DELETE", path, "", ""};
  // update_resource: the id travels in the path, so it is left out of the body.
  auto body = args.body({"title", "description", "visibility", "typeData", "tags"});
  if (!body) return argumentError{body.error().message()};
  return routeCall{"PATCH", path, "", std::move(*body)};
}

// A single text item; isError is added only when it is true.
Json textResult(std::string text, bool isError) {
  Json out = {{"content", Json::array({{{"type", "text"}, {"text", std::move(text)}}})}};
  if (isError) out["isError"] = true;
  return out;
}

// The parsed arguments of tools/call, with their raw bytes when the body is an object.
Result<arguments> argumentsOf(std::string_view body, const Json& params) {
  arguments out;
  auto it = params.find("arguments");
  if (it == params.end() || it->is_null()) return out;
  if (!it->is_object()) return Unexpected(Error::New("arguments must be an object"));
  out.dom = *it;
  TW_ASSIGN_OR_RETURN(auto top, rawjson::ParseObject(body));
  for (auto& m : top) {
    if (m.key != "params") continue;
    TW_ASSIGN_OR_RETURN(auto inner, rawjson::ParseObject(m.raw));
    for (auto& p : inner) {
      if (p.key == "arguments") {
        TW_ASSIGN_OR_RETURN(out.raw, rawjson::ParseObject(p.raw));
      }
    }
  }
  return out;
}

void answer(http::ResponseWriter& w, int status, const Json& message) { http::WriteJSON(w, status, message); }

// The id is echoed as given, and it is null when the request's id could not be used.
Json errorMessage(const Json& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

}  // namespace

// The router is kept for Post to match and serve tool calls, so it must outlive this object.
void MCP::Mount(http::Router::Group& keyed, const http::Router& router) {
  router_ = &router;
  // Blocking: a tool may list the whole catalogue, as GET /api/v1/resources does.
  keyed.POST("/api/v1/mcp", http::Bind(this, &MCP::Post), {.mode = http::Mode::Blocking, .maxBody = 8 << 20});
  // No server-initiated stream or session exists, so GET and DELETE answer 405.
  keyed.GET("/api/v1/mcp", http::Bind(this, &MCP::NotAllowed));
  keyed.DELETE("/api/v1/mcp", http::Bind(this, &MCP::NotAllowed));
}

void MCP::NotAllowed(http::ResponseWriter& w, http::Request&) {
  // No server-initiated stream and no sessions to end.
  w.Header().Set("Allow", "POST");
  http::WriteError(w, 405, "method not allowed");
}

void MCP::Post(http::ResponseWriter& w, http::Request& r) {
  const std::string version = r.headers.Get("MCP-Protocol-Version");
  // A missing header is accepted; only a version that is named and unknown is refused.
  if (!version.empty() && !supported(version)) {
    return answer(w, 400, errorMessage(nullptr, kInvalidRequest, "unsupported protocol version " + version));
  }
  // Parsed without exceptions: malformed JSON yields a discarded value.
  Json msg = Json::parse(r.body, nullptr, false);
  if (msg.is_discarded()) return answer(w, 400, errorMessage(nullptr, kParseError, "parse error"));
  if (!msg.is_object() || msg.value("jsonrpc", Json()) != "2.0" || !msg.contains("method") ||
      !msg["method"].is_string()) {
    return answer(w, 400, errorMessage(nullptr, kInvalidRequest, "invalid request"));
  }
  const std::string method = msg["method"];
  // A message without an id is a notification: it answers 202 with no body, whatever its method.
  if (!msg.contains("id")) {
    w.WriteHeader(202);  // notifications need no answer
    return;
  }
  const Json id = msg["id"];
  // Only string and integer ids are accepted, so null and fractional ids answer with a null id.
  if (!id.is_string() && !id.is_number_integer()) {
    return answer(w, 400, errorMessage(nullptr, kInvalidRequest, "invalid request id"));
  }
  // params that are missing or not an object are treated as empty.
  const Json params = msg.contains("params") && msg["params"].is_object() ? msg["params"] : Json::object();
  auto result = [&](Json value) { answer(w, 200, {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}}); };

  const apikeys::Key* key = apikeys::FromContext(r);
  // Only a key with write access may list or call the writing tools.
  const bool writable = key != nullptr && key->Access == apikeys::kAccessWrite;
  if (method == "initialize") {
    auto asked = params.find("protocolVersion");
    // The client's version is echoed when it is supported; otherwise the latest supported one is
    // offered.
    const bool known = asked != params.end() && asked->is_string() && supported(asked->get<std::string>());
    return result({{"protocolVersion", known ? asked->get<std::string>() : std::string(kLatestVersion)},
                   {"capabilities", {{"tools", {{"listChanged", false}}}}},
                   {"serverInfo", {{"name", "tarnwick-node"}, {"title", "Tarnwick node"}, {"version", "1"}}},
                   {"instructions",
                    "A personal catalogue: typed resources (bookmarks, documents, snippets, IT assets, ...) "
                    "made from templates. Call list_templates to learn the fields of each template before "
                    "creating a resource."}});
  }
  if (method == "ping") return result(Json::object());
  if (method == "tools/list") return result({{"tools", toolListing(writable)}});
  // Unknown methods get a JSON-RPC error over HTTP 200, as do the tool failures below.
  if (method != "tools/call") return answer(w, 200, errorMessage(id, kMethodNotFound, "method not found"));

  const tool* t =
      params.contains("name") && params["name"].is_string() ? findTool(params["name"].get<std::string>()) : nullptr;
  if (t == nullptr) return answer(w, 200, errorMessage(id, kInvalidParams, "unknown tool"));
  // Checked before the arguments are read, so a read-only key learns nothing about its arguments.
  if (t->writes && !writable) return answer(w, 200, errorMessage(id, kInvalidParams, "这个 API 密钥是只读的"));
  auto args = argumentsOf(r.body, params);
  if (!args) return answer(w, 200, errorMessage(id, kInvalidParams, args.error().message()));
  auto call = routeOf(*t, *args);
  // Refused arguments come back as a tool result with isError rather than a JSON-RPC error.
  if (auto* refused = std::get_if<argumentError>(&call)) return result(textResult(refused->message, true));
  const routeCall& c = std::get<routeCall>(call);

  // The route sees the caller's own request: its key, its addresses, its cancellation.
  http::Request sub;
  sub.method = c.method;
  sub.path = c.path;
  sub.rawQuery = c.query;
  sub.target = c.query.empty() ? c.path : c.path + "?" + c.query;
  sub.headers = r.headers;
  // Set over the caller's own header, so the route's binder reads the body as JSON.
  sub.headers.Set("Content-Type", "application/json");
  sub.body = c.body;
  sub.remoteAddr = r.remoteAddr;
  sub.clientIP = r.clientIP;
  sub.ctx = r.ctx;
  http::Router::Match m = router_->Find(sub.method, sub.path);
  // Only the resource and template routes are reachable this way, and a match that would redirect
  // is refused, so a tool never reaches any other route.
  const bool served = m.route->pattern.starts_with("/api/v1/resources") || m.route->pattern == "/api/v1/templates";
  if (!served || !m.redirectTo.empty()) {
    log::Printf("publicapi: mcp: %s %s has no route", c.method, c.path);
    return answer(w, 200, errorMessage(id, kInvalidParams, "unknown tool"));
  }
  capture out;
  router_->Serve(out, sub, m);
  // A route that wrote nothing counts as 200.
  const int status = out.Status() == 0 ? 200 : out.Status();
  // DELETE answers 204 with no body, so the result reports the id as the caller sent it, not the
  // "-" placeholder used in the path.
  if (status == 204) {
    rawjson::ObjectWriter trashed;
    trashed.String("trashed", args->dom.value("id", ""));
    return result(textResult(std::move(trashed).Finish(), false));
  }
  // Any 2xx body, such as a created resource answered with 201, is passed on as the text of the
  // result.
  if (status >= 200 && status < 300) return result(textResult(out.body(), false));
  // The route's "error" text is used when its body has one; otherwise the status is named, such as
  // "status 404".
  Json body = Json::parse(out.body(), nullptr, false);
  std::string message = body.is_object() && body.contains("error") && body["error"].is_string()
                            ? body["error"].get<std::string>()
                            : Sprintf("status %d", status);
  result(textResult(std::move(message), true));
}

}  // namespace tw::publicapi
