/*
 * Runs a real Server on a loopback port with an echoing handler and drives it with a test
 * WebSocket client. Events is shared between the server loop, which writes to it through Echo, and
 * the test thread, which polls its counters. start must run before any client connects, and
 * TearDown shuts the server down before it joins the serving thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/mutex.hpp"
#include "http/listen.hpp"
#include "http/response.hpp"
#include "http/server.hpp"
#include "testing/http_client.hpp"
#include "testing/websocket_client.hpp"

namespace tw::http {
namespace {

using namespace std::chrono_literals;
using testing::WsClient;

// Echoes text messages, answers "close" by closing with 1008, and records what happened.
struct Events {
  Mutex mu;
  // The socket is set in Open on the loop and read from test threads, so it sits behind the mutex;
  // the counters are atomics for the same reason.
  std::shared_ptr<WebSocket> socket GUARDED_BY(mu);
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> binary{0};

  std::shared_ptr<WebSocket> current() {
    MutexLock lock(mu);
    return socket;
  }
};

class Echo final : public WebSocketHandler {
 public:
  explicit Echo(Events& e) : e_(e) {}
  void Open(std::shared_ptr<WebSocket> socket) override {
    {
      MutexLock lock(e_.mu);
      e_.socket = socket;
    }
    socket_ = std::move(socket);
    ++e_.opened;
  }
  void Message(std::string_view data, bool text) override {
    // Binary messages are still echoed, through Send's text message; the counter lets a test check
    // the flag.
    if (!text) ++e_.binary;
    if (data == "close") {
      socket_->Close(kClosePolicy, "asked to");
      return;
    }
    socket_->Send("echo:" + std::string(data));
  }
  void Closed() override { ++e_.closed; }

 private:
  Events& e_;
  std::shared_ptr<WebSocket> socket_;
};

class WebSocketTest : public ::testing::Test {
 protected:
  void start(WebSocketOptions options) {
    router_.Root().GET("/ws", [this, options](ResponseWriter& w, Request& r) {
      if (r.Query("refuse") == "1") {
        WriteError(w, 401, "no");
        return;
      }
      // Each upgrade builds a fresh Echo sharing events_, so the counters add up across
      // connections.
      ASSERT_TRUE(w.Upgrade(std::make_unique<Echo>(events_), options));
    });
    router_.Root().GET("/ws-blocking",
                       [this](ResponseWriter& w, Request&) {
                         // The test expects Upgrade to return false on a Blocking-mode route, and
                         // the route still answers normally with 204.
                         EXPECT_FALSE(w.Upgrade(std::make_unique<Echo>(events_)));
                         w.WriteHeader(204);
                       },
                       {.mode = Mode::Blocking});
    auto l = Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    // Port 0 lets the system pick a free port, and the number after the last colon of the bound
    // address is read back.
    port_ = std::stoi(l->localAddr.substr(l->localAddr.rfind(':') + 1));
    server_ = std::make_unique<Server>(router_, ServerOptions{.ioThreads = 2, .accessLog = false});
    thread_ = std::thread([this, fd = l->fd] { (void)server_->Serve(fd); });
  }
  void TearDown() override {
    if (server_) server_->Shutdown();
    if (thread_.joinable()) thread_.join();
  }
  void waitFor(const std::atomic<int>& n, int want) {
    // Polls up to 500 times at 10 ms, about five seconds, because handler callbacks run
    // asynchronously on the server loop.
    for (int i = 0; i < 500 && n.load() < want; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(n.load(), want);
  }

  Events events_;
  Router router_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(WebSocketTest, ExchangesMessagesAndSendsFromOtherThreads) {
  start({});
  auto hs = WsClient::Connect(port_, "/ws");
  ASSERT_TRUE(hs.client) << hs.status << " " << hs.body;
  auto& c = *hs.client;
  ASSERT_TRUE(c.Send("hello"));
  EXPECT_EQ(c.Read(), "echo:hello");
  waitFor(events_.opened, 1);

  auto socket = events_.current();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    // Four threads each send 50 messages through one socket, so the client must read exactly 200
    // "x".
    senders.emplace_back([socket] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(socket->Send("x"));
    });
  }
  for (auto& t : senders) t.join();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(c.Read(), "x") << i;
  ASSERT_TRUE(c.SendBinary(std::string("\0\1", 2)));
  EXPECT_EQ(c.Read(), std::string("echo:\0\1", 7));
  EXPECT_EQ(events_.binary.load(), 1);

  // The handler closes with a code; the socket ends and sending fails from then on.
  ASSERT_TRUE(c.Send("close"));
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(c.CloseCode(), kClosePolicy);
  waitFor(events_.closed, 1);
  EXPECT_FALSE(socket->Send("late"));
}

TEST_F(WebSocketTest, RefusalsAndWrongRequests) {
  start({});
  auto refused = WsClient::Connect(port_, "/ws?refuse=1");
  EXPECT_FALSE(refused.client);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"no"})");

  // A plain request to a route that upgrades, and an upgrade from a route on a pool.
  auto plain = testing::Get("http://127.0.0.1:" + std::to_string(port_) + "/ws");
  // Without upgrade headers the upgrading route answers 426, and neither request opens a handler.
  EXPECT_EQ(plain.status, 426);
  EXPECT_EQ(testing::Get("http://127.0.0.1:" + std::to_string(port_) + "/ws-blocking").status, 204);
  EXPECT_EQ(events_.opened.load(), 0);
}

TEST_F(WebSocketTest, OversizedMessagesAndSlowReadersAreCutOffAlone) {
  start(WebSocketOptions{.maxMessage = 1024, .maxQueuedBytes = 64 * 1024});
  auto bystander = WsClient::Connect(port_, "/ws");
  ASSERT_TRUE(bystander.client);

  auto big = WsClient::Connect(port_, "/ws");
  ASSERT_TRUE(big.client);
  // 1025 bytes is one over maxMessage, so only this connection is closed with 1009.
  ASSERT_TRUE(big.client->Send(std::string(1025, 'a')));
  EXPECT_TRUE(big.client->WaitClosed());
  EXPECT_EQ(big.client->CloseCode(), kCloseTooBig);
  waitFor(events_.closed, 1);

  // A client that never reads: the server's queue for it fills, and it is closed.
  auto slow = WsClient::Connect(port_, "/ws");
  ASSERT_TRUE(slow.client);
  // Opened counts bystander, big and slow; current() then holds the socket opened last, which is
  // slow's.
  waitFor(events_.opened, 3);
  auto socket = events_.current();
  std::string chunk(4096, 'z');
  int sent = 0;
  while (sent < 100000 && socket->Send(chunk)) ++sent;
  EXPECT_LT(sent, 100000);
  waitFor(events_.closed, 2);

  // The bystander still echoes, which shows that both closes affected only their own sockets.
  ASSERT_TRUE(bystander.client->Send("still here"));
  EXPECT_EQ(bystander.client->Read(), "echo:still here");
}

}  // namespace
}  // namespace tw::http
