// The node binary running on a temporary data directory, and a client that keeps the
// session cookie the way a browser does.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "testing/http_client.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace tw::testing {

int FreePort();

class RunningNode {
 public:
  // Starts the node and waits for its readiness line; `env` adds to or overrides the
  // defaults (data directory, port, no browser, a fixed JWT secret).
  explicit RunningNode(std::map<std::string, std::string> env = {});
  // Stops the node (SIGTERM) and waits for it to end.
  void Stop();
  // Starts it again on the same data directory and port, and waits for its readiness.
  void Start();
  const std::string& url() const { return url_; }
  const TempDir& dir() const { return dir_; }
  std::string dataDir() const { return (dir_ / "data").string(); }
  Process& process() { return *process_; }
  static constexpr const char* kJWTSecret = "test-secret";

 private:
  TempDir dir_;
  int port_;
  std::string url_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Process> process_;
};

class Browser {
 public:
  explicit Browser(std::string base) : base_(std::move(base)) {}
  // Sends X-Requested-With on writes and the cookie when it has one; keeps a new one.
  HttpResponse Do(const std::string& method, const std::string& path, const std::string& body = "",
                  std::vector<std::string> headers = {});
  HttpResponse Get(const std::string& path) { return Do("GET", path); }
  HttpResponse Post(const std::string& path, const std::string& body = "") { return Do("POST", path, body); }
  std::string cookie;  // the auth_token value, "" when none

 private:
  std::string base_;
};

// The node's first account, the administrator "admin" (password "admin-password"),
// registered and signed in. Throws when the node refuses.
Browser RegisterAdmin(const RunningNode& node);
// Has `admin` create the plain user `name` with the password "pw-<name>-123". Throws when
// the node refuses.
void AddUser(Browser& admin, const std::string& name);
// A browser signed in as a user AddUser made. Throws when the node refuses.
Browser SignIn(const RunningNode& node, const std::string& name);

// A running node with two signed-in accounts: "root", the administrator who registered
// first, and "bob", a plain user the administrator created. Throws when either fails.
struct NodeWithAccounts {
  NodeWithAccounts();
  RunningNode node;
  Browser admin;
  Browser user;
};

}  // namespace tw::testing
