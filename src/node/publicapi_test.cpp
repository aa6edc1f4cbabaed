// The public API and its MCP endpoint against a real node: what a key reaches, what it can
// never learn about resources outside its scope, and how it reads and writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/node.hpp"
#include "testing/process.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;

const std::string kIT = "00000000-0000-4000-9000-000000000002";
const std::string kFiles = "00000000-0000-4000-9000-000000000003";
const std::string kDocs = "00000000-0000-4000-9000-000000000004";
const std::string kLogin = "00000000-0000-4000-9000-000000000010";

std::string errorOf(const HttpResponse& r) {
  auto j = Json::parse(r.body, nullptr, false);
  return j.is_object() ? j.value("error", "") : "";
}

class PublicAPITest : public ::testing::Test {
 protected:
  PublicAPITest() : admin_(testing::RegisterAdmin(node_)) {
    testing::AddUser(admin_, "dana");
    dana_ = std::make_unique<Browser>(testing::SignIn(node_, "dana"));
  }
  ~PublicAPITest() override {
    // No request may leave a token in the log.
    const std::string log = node_.process().Stderr();
    // Only the part after the token's first four characters is searched for, so a match means the
    // secret part of a token reached stderr, not just the prefix that every key shares.
    for (const std::string& t : tokens_) EXPECT_EQ(log.find(t.substr(4)), std::string::npos);
  }

  // Creates a key through dana's web session and records its token in tokens_, so the destructor
  // can check that the token never reached the log.
  std::string key(const std::vector<std::string>& modules, const std::string& access) {
    HttpResponse r = dana_->Post("/api/api-keys", Json{{"name", "k"}, {"modules", modules}, {"access", access}}.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    tokens_.push_back(Json::parse(r.body).value("token", ""));
    return tokens_.back();
  }
  // A resource made through the web app.
  std::string made(Browser& b, const Json& body) {
    HttpResponse r = b.Post("/api/resources", body.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return Json::parse(r.body).value("id", "");
  }
  // Authorization is always appended last. A JSON Content-Type is added only when there is a body
  // and the caller gave no header of its own (size 1 means just Authorization), so upload's
  // multipart header is never joined by a second Content-Type.
  HttpResponse call(const std::string& token, const std::string& method, const std::string& path,
                    const std::string& body = "", std::vector<std::string> headers = {}) {
    headers.push_back("Authorization: Bearer " + token);
    if (!body.empty() && headers.size() == 1) headers.push_back("Content-Type: application/json");
    return testing::Fetch(testing::HttpRequest{method, node_.url() + path, headers, body, method != "GET"});
  }
  // Builds a multipart body with one part named "file". The content must not contain the boundary
  // string, or the part would end early.
  HttpResponse upload(const std::string& token, const std::string& resourceID, const std::string& content) {
    const std::string boundary = "XyZbOuNdArY";
    std::string body = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
                       "Content-Type: text/plain\r\n\r\n" +
                       content + "\r\n--" + boundary + "--\r\n";
    return call(token, "POST", "/api/v1/resources/" + resourceID + "/files", body,
                {"Content-Type: multipart/form-data; boundary=" + boundary});
  }

  // node_ is declared before admin_ because members are initialised in declaration order and
  // admin_'s initializer registers on node_. Reordering them would use an unstarted node.
  testing::RunningNode node_;
  Browser admin_;
  // Held by pointer because dana can only sign in after the constructor body has added her, which
  // is after all members are initialised.
  std::unique_ptr<Browser> dana_;
  std::vector<std::string> tokens_;
};

// A key for "docs" cannot tell a resource of another module, or one its owner may not read,
// from one that does not exist: every route answers the three alike.
TEST_F(PublicAPITest, OutOfScopeReadsAsAbsent) {
  // A docs key with write access: every write and read below is refused only for reasons of scope,
  // never for being read-only.
  const std::string docs = key({"docs"}, "write");
  const std::string it = made(*dana_, {{"title", "db host"}, {"templateId", kIT}, {"typeData", {{"host", "h1"}}}});
  const std::string files = made(*dana_, {{"title", "scan"}, {"templateId", kFiles}});
  const std::string adminDoc =
      made(admin_, {{"title", "admin notes"}, {"templateId", kDocs}, {"typeData", {{"content", "x"}}}});
  const std::string ownDoc =
      made(*dana_, {{"title", "db notes"}, {"templateId", kDocs}, {"typeData", {{"content", "x"}}}});
  // The file is uploaded with a separate files-scoped key, because the docs key under test cannot
  // reach the files resource at all.
  const std::string fileID = Json::parse(upload(key({"files"}, "write"), files, "abc").body).value("id", "");
  ASSERT_FALSE(fileID.empty());

  struct route {
    std::string method, suffix, body;
  };
  // Each route is tried on a resource id that does not exist first. Its exact status and body then
  // become the answer every out-of-scope resource must match byte for byte.
  const route routes[] = {
      {"GET", "", ""},       {"PATCH", "", R"({"title":"t"})"}, {"DELETE", "", ""},
      {"GET", "/files", ""}, {"GET", "/files/" + fileID, ""},   {"DELETE", "/files/" + fileID, ""},
  };
  for (const route& rt : routes) {
    SCOPED_TRACE(rt.method + " " + rt.suffix);
    HttpResponse absent =
        call(docs, rt.method, "/api/v1/resources/00000000-0000-4000-8000-00000000dead" + rt.suffix, rt.body);
    EXPECT_EQ(absent.status, 404);
    EXPECT_EQ(errorOf(absent), "resource not found");
    // Three kinds of hiding: it and files belong to modules outside the key, and adminDoc is in
    // docs but belongs to admin, whom dana's key cannot read through.
    for (const std::string& id : {it, files, adminDoc}) {
      HttpResponse r = call(docs, rt.method, "/api/v1/resources/" + id + rt.suffix, rt.body);
      EXPECT_EQ(r.status, absent.status) << id;
      EXPECT_EQ(r.body, absent.body) << id;
    }
  }
  // Uploading is a write route outside the table, and it must also look like a missing resource
  // rather than a forbidden one.
  HttpResponse up = upload(docs, files, "more");
  EXPECT_EQ(up.status, 404);
  EXPECT_EQ(errorOf(up), "resource not found");
  // The control case: dana's own doc in docs is reachable, so the 404s above come from scope and
  // not from a broken route.
  EXPECT_EQ(call(docs, "GET", "/api/v1/resources/" + ownDoc).status, 200);

  // Lists and templates show only the scope, whatever the narrowing asks for.
  Json templates = Json::parse(call(docs, "GET", "/api/v1/templates").body);
  // Only the single docs template is listed, even though the node has the IT, files and login
  // templates as well.
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0]["id"], kDocs);
  EXPECT_EQ(templates[0]["module"], "docs");
  struct listing {
    std::string query;
    size_t items;
  };
  // "" and "?q=db" both give only ownDoc: "db host" also matches db but is in module it, and
  // adminDoc is not dana's. Filters naming module it give an empty page rather than an error.
  const listing listings[] = {
      {"", 1}, {"?q=db", 1}, {"?module=it", 0}, {"?templateId=" + kIT, 0}, {"?module=docs&templateId=" + kIT, 0},
  };
  for (const listing& l : listings) {
    SCOPED_TRACE(l.query);
    HttpResponse r = call(docs, "GET", "/api/v1/resources" + l.query);
    ASSERT_EQ(r.status, 200);
    Json items = Json::parse(r.body)["items"];
    ASSERT_EQ(items.size(), l.items);
    if (l.items) EXPECT_EQ(items[0]["id"], ownDoc);
  }
  // Creating is refused with 403 and not 404, since a template id is not a hidden resource. The
  // check happens before any type data is looked at.
  HttpResponse r = call(docs, "POST", "/api/v1/resources", Json{{"title", "x"}, {"templateId", kIT}}.dump());
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(errorOf(r), "这个 API 密钥不能在这个模块里新建内容");

  // A module the owner has not installed is out of scope even for a key that grants it.
  const std::string both = key({"docs", "it"}, "read");
  ASSERT_EQ(call(both, "GET", "/api/v1/resources/" + it).status, 200);
  // Dana keeps only docs installed, so the "it" grant in both is no longer honoured.
  ASSERT_EQ(dana_->Do("PUT", "/api/modules", R"({"installed":["docs"]})").status, 200);
  // After uninstalling, the docs-and-it key gets exactly what the docs-only key gets, which is the
  // absent answer seen above.
  EXPECT_EQ(call(both, "GET", "/api/v1/resources/" + it).body, call(docs, "GET", "/api/v1/resources/" + it).body);
  EXPECT_EQ(Json::parse(call(both, "GET", "/api/v1/resources?module=it").body)["items"].size(), 0u);
}

TEST_F(PublicAPITest, TheGuardRefusesBeforeAnyScopeCheck) {
  const std::string read = key({"docs"}, "read");
  const std::string doc = made(*dana_, {{"title", "d"}, {"templateId", kDocs}, {"typeData", {{"content", "x"}}}});
  const std::string missing = "/api/v1/resources/00000000-0000-4000-8000-00000000dead";
  struct request {
    std::string method, path;
  };
  // Writes to a real doc and to a missing id all get the same read-only refusal. The access check
  // therefore runs before any lookup, and a missing resource never turns into a 404 for a
  // read-only key.
  const request writes[] = {
      {"POST", "/api/v1/resources"}, {"PATCH", "/api/v1/resources/" + doc}, {"DELETE", missing},
      {"POST", missing + "/files"},  {"DELETE", missing + "/files/x"},      {"PATCH", missing},
  };
  for (const request& w : writes) {
    SCOPED_TRACE(w.method + " " + w.path);
    HttpResponse r = call(read, w.method, w.path, "{}");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(errorOf(r), "这个 API 密钥是只读的");
  }
  // The same read-only key still reads, so the 403s above are about writing only.
  EXPECT_EQ(call(read, "GET", "/api/v1/resources/" + doc).status, 200);

  struct header {
    std::string name, value;
    std::string error;
    bool challenge;
  };
  // A missing header, blanks after the scheme and a lower-case scheme all count as no key and
  // carry a WWW-Authenticate challenge. A wrong prefix or a truncated token counts as an invalid
  // key, with no challenge.
  const header headers[] = {
      {"none", "", "缺少 API 密钥：请求头里要带 Authorization: Bearer twk_…", true},
      {"blanks after the scheme", "Bearer    ", "缺少 API 密钥：请求头里要带 Authorization: Bearer twk_…", true},
      {"lower-case scheme", "bearer " + read, "缺少 API 密钥：请求头里要带 Authorization: Bearer twk_…", true},
      {"another prefix", "Bearer tok_" + read.substr(4), "API 密钥无效", false},
      {"a token one character short", "Bearer " + read.substr(0, 67), "API 密钥无效", false},
  };
  for (const header& h : headers) {
    SCOPED_TRACE(h.name);
    std::vector<std::string> hs;
    if (!h.value.empty()) hs.push_back("Authorization: " + h.value);
    // testing::Get is used instead of call, because call always adds a well-formed Bearer header.
    HttpResponse r = testing::Get(node_.url() + "/api/v1/resources/" + doc, hs);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(errorOf(r), h.error);
    EXPECT_EQ(!r.Header("WWW-Authenticate").empty(), h.challenge);
  }

  // The description needs no key.
  HttpResponse d = testing::Get(node_.url() + "/api/v1/openapi.json");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(Json::parse(d.body)["openapi"], "3.1.0");
}

TEST_F(PublicAPITest, CreateReadUpdateTrash) {
  // One write key over five modules, so each refusal below comes from validation and not from
  // scope.
  const std::string w = key({"docs", "it", "ai", "passwords", "files"}, "write");
  struct refusal {
    std::string name;
    Json body;
    int status;
    std::string error;
  };
  // An unknown module gets the same message as a module with several templates. The last two cases
  // check only the status, because their error text is not fixed here.
  const refusal refusals[] = {
      {"empty title", {{"title", ""}, {"module", "docs"}}, 400, "title 不能为空"},
      {"a module of several templates",
       {{"title", "t"}, {"module", "ai"}},
       400,
       "这个模块有多个模板，请用 templateId 指明是哪一个"},
      {"an unknown module",
       {{"title", "t"}, {"module", "nope"}},
       400,
       "这个模块有多个模板，请用 templateId 指明是哪一个"},
      {"neither", {{"title", "t"}}, 400, "需要 templateId 或 module"},
      {"a password template",
       {{"title", "t"}, {"templateId", kLogin}},
       403,
       "带密码的条目只能在应用里修改：密码在浏览器里加密，API 只能读到密文"},
      {"an unknown space",
       {{"title", "t"}, {"module", "docs"}, {"typeData", {{"content", "c"}}}, {"spaceId", "nope"}},
       400,
       "没有这个空间"},
      {"type data the template refuses", {{"title", "t"}, {"module", "docs"}}, 400, ""},
      {"a title of the wrong type", {{"title", 5}, {"module", "docs"}}, 400, ""},
  };
  for (const refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    HttpResponse r = call(w, "POST", "/api/v1/resources", c.body.dump());
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(errorOf(r), c.error);
    }
  }

  // Given only module docs, the node resolves the single docs template, so the response carries
  // kDocs as templateId.
  HttpResponse created =
      call(w, "POST", "/api/v1/resources",
           Json{{"title", "note"}, {"module", "docs"}, {"typeData", {{"content", "# hi"}}}, {"tags", {"a"}}}.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  Json doc = Json::parse(created.body);
  EXPECT_EQ(doc["templateId"], kDocs);
  EXPECT_EQ(doc["module"], "docs");

  // A secret reads as the mask, and an update that leaves it out keeps the stored value.
  HttpResponse host =
      call(w, "POST", "/api/v1/resources",
           Json{{"title", "db"}, {"templateId", kIT}, {"typeData", {{"host", "h"}, {"secret", "s3cret"}}}}.dump());
  ASSERT_EQ(host.status, 201) << host.body;
  const std::string hostID = Json::parse(host.body)["id"];
  EXPECT_EQ(Json::parse(host.body)["typeData"]["secret"], "••••••••");
  HttpResponse patched = call(w, "PATCH", "/api/v1/resources/" + hostID, R"({"typeData":{"host":"h2"}})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  Json p = Json::parse(patched.body);
  EXPECT_EQ(p["title"], "db");
  EXPECT_EQ(p["typeData"]["host"], "h2");
  EXPECT_EQ(p["typeData"]["secret"], "••••••••");
  EXPECT_EQ(p["module"], "it");
  EXPECT_EQ(Json::parse(dana_->Get("/api/resources/" + hostID + "/secret").body)["secret"], "s3cret");
  HttpResponse empty = call(w, "PATCH", "/api/v1/resources/" + hostID, R"({"title":""})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(errorOf(empty), "title 不能为空");
  // Type data sent as an array instead of an object is refused on update, as it is on create.
  EXPECT_EQ(call(w, "PATCH", "/api/v1/resources/" + hostID, R"({"typeData":[1]})").status, 400);

  // A password resource is read with its envelope as stored and never written.
  std::string vault = Json::parse(admin_.Post("/api/vaults", R"({"name":"v"})").body)["id"];
  // The envelope is stored exactly as given through the web app, and the API must return it
  // unchanged rather than masked.
  const Json envelope = {{"v", 2}, {"vaultId", vault}, {"iv", "aXY="}, {"ct", "b25l"}};
  const std::string login =
      made(*dana_, {{"title", "mail"}, {"templateId", kLogin}, {"typeData", {{"password", envelope}}}});
  HttpResponse read = call(w, "GET", "/api/v1/resources/" + login);
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(Json::parse(read.body)["typeData"]["password"], envelope);
  // DELETE is refused just as PATCH is, with the same message, so a password resource cannot be
  // trashed through the API either.
  for (const char* method : {"PATCH", "DELETE"}) {
    HttpResponse r = call(w, method, "/api/v1/resources/" + login, R"({"title":"x"})");
    EXPECT_EQ(r.status, 403) << method;
    EXPECT_EQ(errorOf(r), "带密码的条目只能在应用里修改：密码在浏览器里加密，API 只能读到密文");
  }

  // Files bound to their resource.
  const std::string a = made(*dana_, {{"title", "a"}, {"templateId", kFiles}});
  const std::string b = made(*dana_, {{"title", "b"}, {"templateId", kFiles}});
  const std::string fileA = Json::parse(upload(w, a, "in a").body).value("id", "");
  const std::string fileB = Json::parse(upload(w, b, "in b").body).value("id", "");
  ASSERT_FALSE(fileA.empty());
  ASSERT_FALSE(fileB.empty());
  EXPECT_EQ(call(w, "GET", "/api/v1/resources/" + a + "/files/" + fileA).body, "in a");
  // fileB exists but belongs to b, so reaching it through a gives "not found". That message
  // differs from "resource not found", because resource a itself is visible.
  for (const char* method : {"GET", "DELETE"}) {
    HttpResponse r = call(w, method, "/api/v1/resources/" + a + "/files/" + fileB);
    EXPECT_EQ(r.status, 404) << method;
    EXPECT_EQ(errorOf(r), "not found");
  }
  // b's file list holds exactly one entry, so the upload to a did not land on b.
  EXPECT_EQ(Json::parse(call(w, "GET", "/api/v1/resources/" + b + "/files").body).size(), 1u);
  EXPECT_EQ(call(w, "DELETE", "/api/v1/resources/" + b + "/files/" + fileB).status, 204);

  // After a delete, the same id reads as missing.
  EXPECT_EQ(call(w, "DELETE", "/api/v1/resources/" + doc["id"].get<std::string>()).status, 204);
  EXPECT_EQ(call(w, "GET", "/api/v1/resources/" + doc["id"].get<std::string>()).status, 404);

  // The limit in force.
  const std::pair<std::string, int> limits[] = {{"0", 200}, {"-5", 200}, {"500", 200}, {"20", 20}, {"x", 200}};
  for (const auto& [asked, inForce] : limits) {
    Json page = Json::parse(call(w, "GET", "/api/v1/resources?limit=" + asked).body);
    EXPECT_EQ(page["limit"], inForce) << asked;
    EXPECT_EQ(page["offset"], 0);
  }
}

// The official MCP client (tools/mcpclient) against the node: see check.mjs for the checks.
TEST_F(PublicAPITest, MCPThroughTheOfficialClient) {
  const std::string nodejs = testing::FindInPath("node");
  ASSERT_FALSE(nodejs.empty()) << "node.js is not installed: run scripts/setup.sh";
  // TW_SOURCE_DIR must be defined at build time, so the script is found whatever the working
  // directory is.
  const std::string script = std::string(TW_SOURCE_DIR) + "/tools/mcpclient/check.mjs";
  const std::vector<std::string> modules = {"docs", "it", "passwords"};
  const std::string secret =
      made(*dana_, {{"title", "db"}, {"templateId", kIT}, {"typeData", {{"host", "h"}, {"secret", "s3cret"}}}});
  std::string vault = Json::parse(admin_.Post("/api/vaults", R"({"name":"v"})").body)["id"];
  const Json envelope = {{"v", 2}, {"vaultId", vault}, {"iv", "aXY="}, {"ct", "b25l"}};
  const std::string login =
      made(*dana_, {{"title", "mail"}, {"templateId", kLogin}, {"typeData", {{"password", envelope}}}});
  const std::string outside = made(*dana_, {{"title", "agent note"}, {"templateId", kFiles}});

  // The script gets everything through its environment: the node URL, a write and a read token,
  // the ids of a secret, a login and an out-of-scope resource, and the envelope as JSON text.
  testing::Process check(nodejs, {script},
                         {{"TW_URL", node_.url()},
                          {"TW_WRITE_TOKEN", key(modules, "write")},
                          {"TW_READ_TOKEN", key(modules, "read")},
                          {"TW_SECRET_ID", secret},
                          {"TW_LOGIN_ID", login},
                          {"TW_ENVELOPE", envelope.dump()},
                          {"TW_OUTSIDE_ID", outside}});
  // Fails unless the client exits with 0 within 60 seconds, and prints both of its output streams
  // when it does not.
  EXPECT_EQ(check.Wait(std::chrono::seconds(60)), 0) << check.Stdout() << check.Stderr();
  // Even after the client has used the write token, the stored secret is still the original value.
  EXPECT_EQ(Json::parse(dana_->Get("/api/resources/" + secret + "/secret").body)["secret"], "s3cret");
}

}  // namespace
}  // namespace tw::node
