/*
 * Test fixtures around the node binary. RunningNode picks a free loopback port, builds the node's
 * environment and starts it as a Process. Browser wraps Fetch with the headers and cookie handling
 * of a browser session. The account helpers drive registration, user creation and login through a
 * Browser, and throw with status and body when the answer differs from the expected code.
 */
#include "testing/node.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "http/listen.hpp"

#include <signal.h>
#include <unistd.h>

namespace tw::testing {

int FreePort() {
  // Port 0 makes the kernel choose. The socket is closed before the node starts, so the port is
  // free again in the meantime.
  auto l = http::Listen("127.0.0.1:0");
  if (!l) throw std::runtime_error("no free port");
  int port = std::stoi(l->localAddr.substr(l->localAddr.rfind(':') + 1));
  close(l->fd);
  return port;
}

RunningNode::RunningNode(std::map<std::string, std::string> env) : port_(FreePort()) {
  std::map<std::string, std::string> e = {{"NODE_DATA_DIR", dataDir()},
                                          {"PORT", std::to_string(port_)},
                                          {"NODE_OPEN_BROWSER", "false"},
                                          {"JWT_SECRET", kJWTSecret}};
  // Caller entries overwrite the defaults key by key.
  for (auto& [k, v] : env) e[k] = v;
  env_ = std::move(e);
  url_ = "http://127.0.0.1:" + std::to_string(port_);
  // Throws if the node does not print its ready line within 60 s, with the node's stderr in the
  // message.
  Start();
}

void RunningNode::Stop() {
  process_->Kill(SIGTERM);
  // Waits the default 30 s and throws if the node is still running.
  if (!process_->Wait()) throw std::runtime_error("node did not stop");
}

void RunningNode::Start() {
  // Replacing process_ destroys the previous Process, which kills its child if it still runs. env_
  // and dir_ are reused, so the data and port carry over.
  process_ = std::make_unique<Process>(NodeBinary(), std::vector<std::string>{}, env_, dir_.str());
  if (!process_->WaitForOutput("node ready", std::chrono::seconds(60))) {
    throw std::runtime_error("node did not start: " + process_->Stderr());
  }
}

HttpResponse Browser::Do(const std::string& method, const std::string& path, const std::string& body,
                         std::vector<std::string> headers) {
  if (method != "GET" && method != "HEAD") headers.push_back("X-Requested-With: XMLHttpRequest");
  if (!body.empty()) headers.push_back("Content-Type: application/json");
  if (!cookie.empty()) headers.push_back("Cookie: auth_token=" + cookie);
  HttpResponse r = Fetch(HttpRequest{method, base_ + path, headers, body, !body.empty()});
  for (const auto& [k, v] : r.headers) {
    // The value runs from after "auth_token=" (11 characters) to the first ';' or the end:
    // "auth_token=abc; Path=/" gives "abc". A later matching header in the same response
    // overwrites an earlier one.
    if (k.size() == 10 && (k == "Set-Cookie" || k == "set-cookie") && v.starts_with("auth_token=")) {
      cookie = v.substr(11, v.find(';') - 11);
    }
  }
  return r;
}

namespace {

void require(const HttpResponse& r, int status, const std::string& what) {
  // A transport failure (status 0) also throws here.
  if (r.status != status) throw std::runtime_error(what + ": " + std::to_string(r.status) + " " + r.body);
}

// "carol" gives "pw-carol-123", the password SignIn sends.
std::string userPassword(const std::string& name) { return "pw-" + name + "-123"; }

}  // namespace

Browser RegisterAdmin(const RunningNode& node) {
  Browser b(node.url());
  require(b.Post("/api/auth/register", R"({"username":"admin","password":"admin-password","displayName":"A"})"), 201,
          "register admin");
  return b;
}

void AddUser(Browser& admin, const std::string& name) {
  require(admin.Post("/api/users",
                     nlohmann::json{
                         {"username", name}, {"password", userPassword(name)}, {"displayName", name}, {"role", "user"}}
                         .dump()),
          201, "create " + name);
}

Browser SignIn(const RunningNode& node, const std::string& name) {
  Browser b(node.url());
  require(b.Post("/api/auth/login", nlohmann::json{{"username", name}, {"password", userPassword(name)}}.dump()), 200,
          "sign in " + name);
  return b;
}

// Members are built before the body runs, so the node is already up. admin keeps the cookie from
// registering root, and user signs in as bob.
NodeWithAccounts::NodeWithAccounts() : admin(node.url()), user(node.url()) {
  require(admin.Post("/api/auth/register", R"({"username":"root","password":"correct horse","displayName":"Root"})"),
          201, "register root");
  require(admin.Post("/api/users", R"({"username":"bob","password":"password-bob","displayName":"Bob","role":"user"})"),
          201, "create bob");
  require(user.Post("/api/auth/login", R"({"username":"bob","password":"password-bob"})"), 200, "sign in bob");
}

}  // namespace tw::testing
