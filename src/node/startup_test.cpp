// The node binary started as a user would start it, on a temporary data directory.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "http/listen.hpp"
#include "testing/http_client.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace tw::node {
namespace {

using namespace std::chrono_literals;
using testing::Process;

// Binds port 0 so the kernel picks a free port, reads the number after the last colon of the local
// address, then closes it. The port can be taken by something else before the node binds it.
int freePort() {
  auto l = http::Listen("127.0.0.1:0");
  int port = std::stoi(l->localAddr.substr(l->localAddr.rfind(':') + 1));
  close(l->fd);
  return port;
}

class NodeProcessTest : public ::testing::Test {
 protected:
  // Every start gets the temporary data directory, the fixture's port and no browser; entries in
  // `extra` override these by name.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e = {
        {"NODE_DATA_DIR", (dir_ / "data").string()}, {"PORT", std::to_string(port_)}, {"NODE_OPEN_BROWSER", "false"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // The node runs with the temporary folder as its working directory.
  std::unique_ptr<Process> start(std::map<std::string, std::string> extra = {}, std::vector<std::string> args = {}) {
    return std::make_unique<Process>(testing::NodeBinary(), args, env(std::move(extra)), dir_.str());
  }
  std::string base() { return "http://127.0.0.1:" + std::to_string(port_); }

  testing::TempDir dir_;
  // Chosen once per test, when the fixture is built, so every start in a test uses the same port
  // unless it is overridden.
  int port_ = freePort();
};

// Start-up logs the data directory and the ready line, and writes the URL with a trailing newline
// to node.url.
TEST_F(NodeProcessTest, ServesTheWebAppAndGuardsTheHost) {
  auto node = start();
  ASSERT_TRUE(node->WaitForOutput("node ready — open http://127.0.0.1:" + std::to_string(port_) + " in a browser"))
      << node->Stderr();
  EXPECT_NE(node->Stderr().find("data directory: " + (dir_ / "data").string()), std::string::npos);
  EXPECT_EQ(testing::ReadFile(dir_ / "data" / "node.url"), base() + "\n");

  auto index = testing::Get(base() + "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.Header("Cache-Control"), "no-cache");
  EXPECT_NE(index.body.find("<div id=\"root\">"), std::string::npos);
  // Paths that are not files or API routes get the same index page; unknown API paths get a JSON
  // 404 instead.
  EXPECT_EQ(testing::Get(base() + "/some/client/route").body, index.body);
  auto api = testing::Get(base() + "/api/nothing");
  EXPECT_EQ(api.status, 404);
  EXPECT_EQ(api.body, R"({"error":"not found"})");

  // Loopback mode: a foreign Host is refused before anything else, web-app files included.
  auto foreign = testing::Get(base() + "/", {"Host: evil.example"});
  EXPECT_EQ(foreign.status, 421);
  EXPECT_EQ(foreign.body, R"({"error":"unexpected host"})");
  // Loopback names are accepted with any port, including a "localhost" subdomain and a bracketed
  // IPv6 address.
  EXPECT_EQ(testing::Get(base() + "/", {"Host: app.localhost:9"}).status, 200);
  EXPECT_EQ(testing::Get(base() + "/", {"Host: [::1]:8080"}).status, 200);
}

TEST_F(NodeProcessTest, ASecondStartPointsAtTheFirst) {
  std::filesystem::create_directories(dir_ / "data");
  testing::WriteFile(dir_ / "data" / "node.lock", "");  // left over by a crashed node: no obstacle
  auto first = start();
  ASSERT_TRUE(first->WaitForOutput("node ready")) << first->Stderr();

  // A second start on the same data directory but another port exits with status 1, naming the
  // first node's address.
  auto second = start({{"PORT", std::to_string(freePort())}});
  EXPECT_EQ(second->Wait(), 1);
  EXPECT_NE(second->Stderr().find("another node is already using " + (dir_ / "data").string() + " — it is at " +
                                  base() + ". Two on one data directory"),
            std::string::npos)
      << second->Stderr();

  // In desktop mode a second start exits 0 and prints the first node's URL on stdout for the app
  // to use.
  auto attached = start({{"NODE_DESKTOP", "1"}});
  EXPECT_EQ(attached->Wait(), 0);
  EXPECT_EQ(attached->Stdout(), "TW_NODE_ATTACHED " + base() + "\n");
}

TEST_F(NodeProcessTest, DesktopNodeFallsBackToAFreePortAndStopsWithItsParent) {
  // The blocker holds the fixture's port, so a plain start fails to bind and exits with status 1.
  auto blocker = http::Listen("127.0.0.1:" + std::to_string(port_));
  ASSERT_TRUE(blocker);

  auto plain = start();
  EXPECT_EQ(plain->Wait(), 1);
  EXPECT_NE(
      plain->Stderr().find("node: listen tcp 127.0.0.1:" + std::to_string(port_) + ": bind: address already in use"),
      std::string::npos)
      << plain->Stderr();

  auto desktop = start({{"NODE_DESKTOP", "1"}});
  ASSERT_TRUE(desktop->WaitForOutput("TW_NODE_READY http://127.0.0.1:")) << desktop->Stderr();
  std::string line = desktop->Stdout();
  // Strips the prefix and the trailing newline to get the URL; it must differ from the blocked one
  // and must serve the app.
  std::string url = line.substr(std::string("TW_NODE_READY ").size());
  url.pop_back();
  EXPECT_NE(url, base());
  EXPECT_EQ(testing::Get(url + "/").status, 200);
  EXPECT_NE(desktop->Stderr().find("the desktop app will be told where this one ends up instead"), std::string::npos);

  // Closing stdin is how the parent's departure is signalled; the desktop node then stops with
  // status 0.
  desktop->CloseStdin();
  EXPECT_EQ(desktop->Wait(), 0);
  EXPECT_NE(desktop->Stderr().find("desktop app went away; stopping"), std::string::npos);
  close(blocker->fd);
}

// A role spelled with a capital letter is not accepted, and "server" is refused even on loopback;
// each case exits with status 1.
TEST_F(NodeProcessTest, BadConfigurationStopsTheStart) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {{{"NODE_ROLE", "Server"}}, R"(config: NODE_ROLE must be "node" or "server", got "Server")"},
      // No shared-server mode yet: such a node would listen everywhere with no way to an account.
      {{{"NODE_ROLE", "server"}, {"BIND_ADDR", "127.0.0.1"}},
       R"(config: NODE_ROLE "server" (a shared server) is not available in this version; unset NODE_ROLE or set it to "node")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto node = start(c.env);
    EXPECT_EQ(node->Wait(), 1);
    EXPECT_NE(node->Stderr().find(c.message), std::string::npos) << node->Stderr();
  }
}

// The backup subcommand exits with status 2 here and leaves the data directory uncreated.
TEST_F(NodeProcessTest, BackupCommandNeverTouchesTheDataDirectory) {
  auto p = start({}, {"backup", "status"});
  EXPECT_EQ(p->Wait(), 2);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
}

}  // namespace
}  // namespace tw::node
