#include "nodelink/proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/random.hpp"
#include "nodelink/connection.hpp"
#include "testing/coordinator.hpp"

namespace tw::nodelink {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(ProxyTest, TheEnvironmentNamesTheProxyLikeLibcurl) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool tls;
    std::string host;
    std::string want;  // "direct", "host|port|authorization", or "error: <part of the message>"
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, false, "coord.example.com", "direct"},
      {"http_proxy", {{"http_proxy", "http://proxy.lan:3128"}}, false, "coord.example.com", "proxy.lan|3128|"},
      {"upper-case HTTP_PROXY is not trusted", {{"HTTP_PROXY", "http://evil:1"}}, false, "c.example", "direct"},
      {"https_proxy for TLS only", {{"https_proxy", "proxy.lan:8080"}}, false, "c.example", "direct"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "proxy.lan:8080"}}, true, "c.example", "proxy.lan|8080|"},
      {"lower case first", {{"https_proxy", "low:1"}, {"HTTPS_PROXY", "up:2"}}, true, "c.example", "low|1|"},
      {"all_proxy as the last resort", {{"ALL_PROXY", "http://any:9"}}, true, "c.example", "any|9|"},
      {"blank is unset", {{"http_proxy", "  "}, {"all_proxy", "any:9"}}, false, "c.example", "any|9|"},
      {"default port", {{"http_proxy", "http://proxy.lan/"}}, false, "c.example", "proxy.lan|1080|"},
      {"IPv6 proxy", {{"http_proxy", "http://[::1]:3128"}}, false, "c.example", "::1|3128|"},
      {"user and escaped password",
       {{"http_proxy", "http://user:p%40ss@proxy.lan:3128"}},
       false,
       "c.example",
       "proxy.lan|3128|Basic dXNlcjpwQHNz"},
      {"no_proxy names the host", {{"http_proxy", "p:1"}, {"no_proxy", "c.example"}}, false, "C.Example", "direct"},
      {"no_proxy names a parent domain",
       {{"http_proxy", "p:1"}, {"NO_PROXY", "x.org, .example.com"}},
       false,
       "coord.example.com",
       "direct"},
      {"a suffix is not a domain",
       {{"http_proxy", "p:1"}, {"no_proxy", "example.com"}},
       false,
       "badexample.com",
       "p|1|"},
      {"no_proxy star", {{"http_proxy", "p:1"}, {"no_proxy", "*"}}, false, "anything", "direct"},
      {"no_proxy bracketed IPv6", {{"http_proxy", "p:1"}, {"no_proxy", "[::1]"}}, false, "::1", "direct"},
      {"socks is refused, not ignored", {{"all_proxy", "socks5://p:1080"}}, true, "c.example", "error: not supported"},
      {"port not a number", {{"http_proxy", "http://p:web"}}, false, "c.example", "error: not host:port"},
  };
  for (const auto& c : cases) {
    auto got = ProxyFor(c.tls, c.host, [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_THAT(got.error().message(), HasSubstr(c.want.substr(7))) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    std::string seen = *got ? (*got)->host + "|" + (*got)->port + "|" + (*got)->authorization : "direct";
    EXPECT_EQ(seen, c.want) << c.name;
  }
}

// A CONNECT proxy on loopback: it records each request's header, then either answers with
// `refusal` or opens the tunnel and relays bytes both ways.
class TunnelProxy {
 public:
  explicit TunnelProxy(std::string refusal = "") : refusal_(std::move(refusal)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "test proxy: cannot listen";
      return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~TunnelProxy() {
    (void)!::write(stop_[1], "x", 1);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : threads_) t.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  int port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  // Waits until `fd` is readable; false when the proxy is stopping.
  bool waitReadable(int fd) {
    pollfd fds[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = stop_[0], .events = POLLIN, .revents = 0}};
    return ::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
  }
  void acceptLoop() {
    while (waitReadable(listener_)) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard l(mu_);
      threads_.emplace_back([this, client] { serve(client); });
    }
  }
  void serve(int client) {
    std::string header;
    char c;
    while (!header.ends_with("\r\n\r\n") && waitReadable(client) && ::read(client, &c, 1) == 1) header += c;
    {
      std::lock_guard l(mu_);
      requests_.push_back(header);
    }
    int target = -1;
    if (refusal_.empty()) target = dial(header);
    std::string answer = target >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n" : refusal_;
    if (::write(client, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) && target >= 0) {
      relay(client, target);
    }
    if (target >= 0) ::close(target);
    ::close(client);
  }
  // Connects to the loopback port the request line names.
  static int dial(const std::string& header) {
    auto colon = header.find(':');
    auto space = header.find(' ', colon);
    if (!header.starts_with("CONNECT 127.0.0.1:") || space == std::string::npos) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{.sin_family = AF_INET,
                     .sin_port = htons(static_cast<uint16_t>(std::stoi(header.substr(colon + 1, space - colon - 1)))),
                     .sin_addr = {htonl(INADDR_LOOPBACK)},
                     .sin_zero = {}};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void relay(int a, int b) {
    char buf[16384];
    for (;;) {
      pollfd fds[3] = {{.fd = a, .events = POLLIN, .revents = 0},
                       {.fd = b, .events = POLLIN, .revents = 0},
                       {.fd = stop_[0], .events = POLLIN, .revents = 0}};
      if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN)) return;
      for (auto [from, to] : {std::pair{0, b}, std::pair{1, a}}) {
        if (!fds[from].revents) continue;
        ssize_t n = ::read(fds[from].fd, buf, sizeof buf);
        if (n <= 0 || ::write(to, buf, n) != n) return;
      }
    }
  }

  const std::string refusal_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread acceptor_;
  std::vector<std::thread> threads_;  // one per client, added only by the acceptor
};

bool eventually(const std::function<bool()>& pred) {
  for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// Sets one environment variable for the life of the object. Set before any thread that
// reads the environment starts, and restored after they have all ended.
struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  const char* name_;
};

TEST(ProxyTest, TheSignallingSocketTunnelsThroughTheProxyTheEnvironmentNames) {
  testing::RunningCoordinator coordinator;
  ASSERT_EQ(coordinator.AddUser("alice", "alice-password"), 0);
  auto ctx = Context::Background();
  auto key = Identity::FromSeed(RandomBytes(32).value()).value();
  auto id = Register(ctx, coordinator.url(), "alice", "alice-password", *key, "laptop").value().deviceId;
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(coordinator.port()) + " HTTP/1.1\r\n";

  struct Case {
    const char* name;
    std::string refusal;
  };
  for (const auto& c :
       {Case{"tunnel opened", ""}, Case{"tunnel refused", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}}) {
    TunnelProxy proxy(c.refusal);
    // The token comes first, directly: the coordination client's own requests follow
    // libcurl's reading of the same variables, which this proxy does not serve.
    auto client = std::make_shared<Client>(coordinator.url(), id, key);
    ASSERT_TRUE(client->Token(ctx));
    ScopedEnv env("http_proxy", "http://user:secret@127.0.0.1:" + std::to_string(proxy.port()));
    auto conn = std::make_shared<Connection>(client, std::make_shared<EnvelopeQueue>());
    auto [runCtx, stop] = Context::WithCancel(ctx);
    std::thread run([&, runCtx = runCtx] { conn->Run(runCtx); });

    if (c.refusal.empty()) {
      EXPECT_TRUE(eventually([&] { return conn->State().connected; })) << c.name << ": " << conn->State().lastError;
    } else {
      EXPECT_TRUE(eventually([&] { return !conn->State().lastError.empty(); })) << c.name;
      EXPECT_THAT(conn->State().lastError, HasSubstr("refused a tunnel")) << c.name;
      EXPECT_THAT(conn->State().lastError, HasSubstr("407")) << c.name;
      EXPECT_THAT(conn->State().lastError, ::testing::Not(HasSubstr("secret"))) << c.name;
      EXPECT_FALSE(conn->State().connected) << c.name;
    }
    stop();
    run.join();
    auto requests = proxy.Requests();
    ASSERT_FALSE(requests.empty()) << c.name;
    EXPECT_TRUE(requests[0].starts_with(connect)) << c.name << ": " << requests[0];
    EXPECT_THAT(requests[0], HasSubstr("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n")) << c.name;
  }
}

}  // namespace
}  // namespace tw::nodelink
