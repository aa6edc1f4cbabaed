#include "http/server.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "http/listen.hpp"
#include "http/response.hpp"
#include "http/static_files.hpp"
#include "testing/http_client.hpp"

namespace tw::http {
namespace {

using namespace std::chrono_literals;
using testing::Fetch;
using testing::Get;
using testing::HttpRequest;

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions opts = {}) {
    opts.accessLog = false;
    auto l = Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    port_ = std::stoi(l->localAddr.substr(l->localAddr.rfind(':') + 1));
    server_ = std::make_unique<Server>(router_, opts);
    thread_ = std::thread([this, fd = l->fd] { (void)server_->Serve(fd); });
  }
  void TearDown() override {
    if (server_) server_->Shutdown();
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  Router router_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(ServerTest, AnswersRoutesFallbackAndRecoversFromACrash) {
  auto api = router_.Root();
  auto hello = [](ResponseWriter& w, Request& r) {
    WriteJSON(w, 200, nlohmann::json{{"hello", r.Param("name")}, {"q", r.Query("q")}});
  };
  api.GET("/api/hello/:name", hello);
  api.Handle("HEAD", "/api/hello/:name", hello);
  api.POST("/api/echo", [](ResponseWriter& w, Request& r) { WriteJSONText(w, 201, r.body); });
  api.GET("/api/crash", [](ResponseWriter&, Request&) { throw std::runtime_error("boom"); });
  start();

  auto r = Get(url("/api/hello/w%C3%B6rld?q=a%20b&x=1"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"hello":"wörld","q":"a b"})");
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");

  r = Fetch(HttpRequest{"POST", url("/api/echo"), {"Content-Type: application/json"}, R"({"a":1})", true});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"a":1})");

  r = Get(url("/nowhere"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"not found"})");

  r = Get(url("/api/crash"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"internal error"})");
  EXPECT_EQ(Get(url("/api/hello/again")).status, 200);  // the server carries on

  size_t getLength = Get(url("/api/hello/x")).body.size();
  r = Fetch(HttpRequest{"HEAD", url("/api/hello/x"), {}, "", false});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(getLength));
}

TEST_F(ServerTest, RefusesOversizedAndMalformedInput) {
  router_.Root().POST("/small", [](ResponseWriter& w, Request&) { w.WriteHeader(204); },
                      RouteOptions{.maxBody = 100});
  start(ServerOptions{.maxHeaderBytes = 4096});

  auto r = Fetch(HttpRequest{"POST", url("/small"), {}, std::string(101, 'x'), true});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, R"({"error":"request body too large"})");
  // A chunked body has no length up front; it is cut off where it passes the limit.
  r = Fetch(HttpRequest{"POST", url("/small"), {"Transfer-Encoding: chunked"}, std::string(500, 'x'), true});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(Fetch(HttpRequest{"POST", url("/small"), {}, std::string(100, 'x'), true}).status, 204);

  std::string bigHeader = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n";
  EXPECT_TRUE(testing::RawExchange(port_, bigHeader).starts_with("HTTP/1.1 431"));
  for (const char* bad : {"NOT HTTP AT ALL\r\n\r\n", "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
                          "GET http://evil/ HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(testing::RawExchange(port_, bad).starts_with("HTTP/1.1 400")) << testing::RawExchange(port_, bad);
  }
}

TEST_F(ServerTest, SlowClientsAreDroppedWithoutHoldingOthersUp) {
  router_.Root().GET("/ok", [](ResponseWriter& w, Request&) { w.WriteHeader(204); });
  start(ServerOptions{.headerTimeout = std::chrono::seconds(1)});
  std::vector<int> stalled;
  for (int i = 0; i < 20; ++i) {
    int fd = testing::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    (void)send(fd, "GET /ok HTTP/1.1\r\nHo", 20, MSG_NOSIGNAL);  // and never more
    stalled.push_back(fd);
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(url("/ok")).status, 204);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
  // The stalled ones are closed once the header timeout passes.
  char b;
  for (int fd : stalled) {
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(recv(fd, &b, 1, 0), 0);
    close(fd);
  }
}

TEST_F(ServerTest, TimeoutsBoundTheClientNotAHandlerAtWork) {
  router_.Root().GET("/slow", [](ResponseWriter& w, Request&) {
    std::this_thread::sleep_for(2500ms);
    w.WriteHeader(204);
  }, {.mode = Mode::Blocking});
  router_.Root().GET("/pause", [](ResponseWriter& w, Request&) {
    (void)w.Write("a");
    (void)w.Flush();
    std::this_thread::sleep_for(2500ms);
    (void)w.Write("b");
  }, {.mode = Mode::Stream});
  start(ServerOptions{.headerTimeout = 1s, .idleTimeout = 1s, .bodyTimeout = 1s, .writeTimeout = 1s});
  EXPECT_EQ(Get(url("/slow")).status, 204);
  auto paused = Get(url("/pause"));
  EXPECT_EQ(paused.status, 200);
  EXPECT_EQ(paused.body, "ab");
  // An idle kept-alive connection is closed once the idle timeout passes.
  int fd = testing::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char b;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(recv(fd, &b, 1, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  close(fd);
}

TEST_F(ServerTest, BlockingHandlersDoNotStallInlineOnes) {
  std::atomic<bool> slowRunning{false}, release{false};
  router_.Root().GET("/slow", [&](ResponseWriter& w, Request&) {
    slowRunning = true;
    while (!release) std::this_thread::sleep_for(1ms);
    w.WriteHeader(204);
  }, RouteOptions{.mode = Mode::Blocking});
  router_.Root().GET("/fast", [](ResponseWriter& w, Request&) { w.WriteHeader(204); });
  start(ServerOptions{.ioThreads = 1});
  std::thread slow([&] { EXPECT_EQ(Get(url("/slow")).status, 204); });
  while (!slowRunning) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(Get(url("/fast")).status, 204);  // served while /slow still holds its worker
  EXPECT_TRUE(slowRunning && !release);
  release = true;
  slow.join();
}

TEST_F(ServerTest, StreamsAnswersAndNoticesAClientLeaving) {
  std::atomic<bool> sawCancel{false};
  router_.Root().GET("/events", [&](ResponseWriter& w, Request& r) {
    w.Header().Set("Content-Type", "text/event-stream");
    (void)w.Write("data: first\n\n");
    (void)w.Flush();
    r.ctx.WaitFor(10s);
    sawCancel = r.ctx.Done();
  }, RouteOptions{.mode = Mode::Stream});
  start();
  int fd = testing::ConnectLoopback(port_);
  std::string req = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[1024];
  while (got.find("data: first") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
  close(fd);
  for (int i = 0; i < 500 && !sawCancel; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sawCancel);
}

TEST_F(ServerTest, StreamedBodiesArriveInPiecesWithinTheirLimit) {
  router_.Root().POST("/upload", [](ResponseWriter& w, Request& r) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    size_t total = 0, biggest = 0;
    while (true) {
      auto piece = r.bodyReader->Read(64 * 1024);
      if (!piece) {
        EVP_MD_CTX_free(md);
        WriteError(w, Is(piece.error(), ErrBodyTooLarge) ? 413 : 400, piece.error().message());
        return;
      }
      if (piece->empty()) break;
      total += piece->size();
      biggest = std::max(biggest, piece->size());
      EVP_DigestUpdate(md, piece->data(), piece->size());
    }
    unsigned char d[32];
    unsigned len;
    EVP_DigestFinal_ex(md, d, &len);
    EVP_MD_CTX_free(md);
    WriteJSON(w, 200, nlohmann::json{{"size", total}, {"max", biggest},
                                     {"sha", HexEncode(std::string_view(reinterpret_cast<char*>(d), 32))}});
  }, RouteOptions{.mode = Mode::Stream, .streamBody = true, .maxBody = 8 << 20});
  start();
  std::string body(5 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 1000);
  unsigned char d[32];
  unsigned len;
  EVP_Digest(body.data(), body.size(), d, &len, EVP_sha256(), nullptr);
  auto r = Fetch(HttpRequest{"POST", url("/upload"), {}, body, true});
  ASSERT_EQ(r.status, 200) << r.body << r.error;
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["size"], body.size());
  EXPECT_LE(j["max"].get<size_t>(), 64u * 1024);
  EXPECT_EQ(j["sha"], HexEncode(std::string_view(reinterpret_cast<char*>(d), 32)));

  r = Fetch(HttpRequest{"POST", url("/upload"), {"Transfer-Encoding: chunked"}, std::string(9 << 20, 'x'), true});
  EXPECT_EQ(r.status, 413);
}

TEST_F(ServerTest, StaticContentHonoursValidatorsAndRanges) {
  const std::string content = "0123456789";
  const std::string etag = ETagFor(content);
  router_.Root().GET("/file.txt", [&](ResponseWriter& w, Request& r) {
    ServeContent(w, r, content, ContentTypeFor("file.txt"), etag);
  });
  start();
  struct Case {
    std::vector<std::string> headers;
    int status;
    std::string body, contentRange;
  };
  const Case cases[] = {
      {{}, 200, "0123456789", ""},
      {{"If-None-Match: " + etag}, 304, "", ""},
      {{"If-None-Match: \"other\""}, 200, "0123456789", ""},
      {{"Range: bytes=2-4"}, 206, "234", "bytes 2-4/10"},
      {{"Range: bytes=-3"}, 206, "789", "bytes 7-9/10"},
      {{"Range: bytes=8-"}, 206, "89", "bytes 8-9/10"},
      {{"Range: bytes=20-"}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {{"Range: bytes=2-4", "If-Range: \"stale\""}, 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "plain" : c.headers[0]);
    auto r = Get(url("/file.txt"), c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Range"), c.contentRange);
  }
}

}  // namespace
}  // namespace tw::http
