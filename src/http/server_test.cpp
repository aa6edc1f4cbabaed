/*
 * Exercises a real Server end to end over loopback: each test adds routes to the fixture's Router,
 * calls start to serve on a background thread at a port the kernel picks, and then talks to it
 * through the testing HTTP client or with raw bytes on a socket. Every test adds all its routes
 * before start, which hands the router to the Server. TearDown pairs Shutdown with a join of the
 * serving thread. The cases cover routing and error answers, size and time limits, handler thread
 * modes, streamed and pushed answers, connection limits, and validators and ranges on static
 * content.
 */
#include "http/server.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <mutex>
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
  // Listens on port 0 so each test gets a free port. A failed ASSERT here returns only from start
  // and leaves server_ null, which TearDown's checks allow for.
  void start(ServerOptions opts = {}) {
    opts.accessLog = false;
    auto l = Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    port_ = std::stoi(l->localAddr.substr(l->localAddr.rfind(':') + 1));
    server_ = std::make_unique<Server>(router_, opts);
    // Serve blocks until Shutdown, so it runs on its own thread. The descriptor is captured by
    // value because l goes out of scope when start returns.
    thread_ = std::thread([this, fd = l->fd] { (void)server_->Serve(fd); });
  }
  // Shutdown must come before the join: Serve returns only after Shutdown, so joining first would
  // wait forever.
  void TearDown() override {
    if (server_) server_->Shutdown();
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  Router router_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  // Stays 0 until start succeeds; url builds every address from it.
  int port_ = 0;
};

TEST_F(ServerTest, AnswersRoutesFallbackAndRecoversFromACrash) {
  auto api = router_.Root();
  auto hello = [](ResponseWriter& w, Request& r) {
    WriteJSON(w, 200, nlohmann::json{{"hello", r.Param("name")}, {"q", r.Query("q")}});
  };
  // Path parameter and query values reach the handler percent-decoded, as the checks below show.
  api.GET("/api/hello/:name", hello);
  // HEAD is registered separately, using the same handler as GET.
  api.Handle("HEAD", "/api/hello/:name", hello);
  api.POST("/api/echo", [](ResponseWriter& w, Request& r) { WriteJSONText(w, 201, r.body); });
  api.GET("/api/crash", [](ResponseWriter&, Request&) { throw std::runtime_error("boom"); });
  start();

  // "w%C3%B6rld" decodes to "wörld" and "a%20b" to "a b". The unused x=1 does not appear in the
  // answer.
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

  // The thrown exception becomes a 500 JSON answer, and the next request shows the server is still
  // serving.
  r = Get(url("/api/crash"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"internal error"})");
  EXPECT_EQ(Get(url("/api/hello/again")).status, 200);  // the server carries on

  size_t getLength = Get(url("/api/hello/x")).body.size();
  r = Fetch(HttpRequest{"HEAD", url("/api/hello/x"), {}, "", false});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // HEAD sends no body but gives the Content-Length the GET body would have.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(getLength));
}

TEST_F(ServerTest, RefusesOversizedAndMalformedInput) {
  router_.Root().POST("/small", [](ResponseWriter& w, Request&) { w.WriteHeader(204); }, RouteOptions{.maxBody = 100});
  start(ServerOptions{.maxHeaderBytes = 4096});

  // 101 bytes is one over the route's maxBody of 100.
  auto r = Fetch(HttpRequest{"POST", url("/small"), {}, std::string(101, 'x'), true});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, R"({"error":"request body too large"})");
  // A chunked body has no length up front; it is cut off where it passes the limit.
  r = Fetch(HttpRequest{"POST", url("/small"), {"Transfer-Encoding: chunked"}, std::string(500, 'x'), true});
  EXPECT_EQ(r.status, 413);
  // Exactly 100 bytes is accepted, so the limit includes its bound.
  EXPECT_EQ(Fetch(HttpRequest{"POST", url("/small"), {}, std::string(100, 'x'), true}).status, 204);

  // A header of about 8000 bytes is more than maxHeaderBytes of 4096, which gives 431.
  std::string bigHeader = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n";
  EXPECT_TRUE(testing::RawExchange(port_, bigHeader).starts_with("HTTP/1.1 431"));
  // These are, in order: a request line without a version, a header line without a colon, and an
  // absolute-form target. Each is expected to get a 400.
  for (const char* bad : {"NOT HTTP AT ALL\r\n\r\n", "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
                          "GET http://evil/ HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    SCOPED_TRACE(bad);
    // The failure message makes a second exchange to show what actually came back.
    EXPECT_TRUE(testing::RawExchange(port_, bad).starts_with("HTTP/1.1 400")) << testing::RawExchange(port_, bad);
  }
}

TEST_F(ServerTest, SlowClientsAreDroppedWithoutHoldingOthersUp) {
  router_.Root().GET("/ok", [](ResponseWriter& w, Request&) { w.WriteHeader(204); });
  start(ServerOptions{.headerTimeout = std::chrono::seconds(1)});
  std::vector<int> stalled;
  // Twenty connections each send 20 bytes, stopping partway through the Host header.
  for (int i = 0; i < 20; ++i) {
    int fd = testing::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    (void)send(fd, "GET /ok HTTP/1.1\r\nHo", 20, MSG_NOSIGNAL);  // and never more
    stalled.push_back(fd);
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(url("/ok")).status, 204);
  // The fresh request is answered in under 900 ms, before any stalled connection reaches its 1 s
  // header timeout. So the stalled ones do not delay it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
  // The stalled ones are closed once the header timeout passes.
  char b;
  for (int fd : stalled) {
    // The 5 s receive timeout makes a connection the server never closes fail with -1 instead of
    // hanging. A result of 0 means an orderly close.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(recv(fd, &b, 1, 0), 0);
    close(fd);
  }
}

TEST_F(ServerTest, TimeoutsBoundTheClientNotAHandlerAtWork) {
  router_.Root().GET("/slow",
                     [](ResponseWriter& w, Request&) {
                       // Sleeps 2.5 s, longer than every 1 s timeout configured below. The 204
                       // still arrives, so the timeouts do not apply while a handler works.
                       std::this_thread::sleep_for(2500ms);
                       w.WriteHeader(204);
                     },
                     {.mode = Mode::Blocking});
  router_.Root().GET("/pause",
                     [](ResponseWriter& w, Request&) {
                       (void)w.Write("a");
                       (void)w.Flush();
                       // The gap between the two flushed pieces exceeds writeTimeout, yet the
                       // client receives "ab" whole.
                       std::this_thread::sleep_for(2500ms);
                       (void)w.Write("b");
                     },
                     {.mode = Mode::Stream});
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
  router_.Root().GET(
      "/slow",
      [&](ResponseWriter& w, Request&) {
        slowRunning = true;
        while (!release) std::this_thread::sleep_for(1ms);
        w.WriteHeader(204);
      },
      RouteOptions{.mode = Mode::Blocking});
  router_.Root().GET("/fast", [](ResponseWriter& w, Request&) { w.WriteHeader(204); });
  // A single I/O thread means /fast can be answered only if the Blocking handler is not running on
  // that loop.
  start(ServerOptions{.ioThreads = 1});
  std::thread slow([&] { EXPECT_EQ(Get(url("/slow")).status, 204); });
  while (!slowRunning) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(Get(url("/fast")).status, 204);  // served while /slow still holds its worker
  // Confirms /slow was still held when /fast was answered.
  EXPECT_TRUE(slowRunning && !release);
  release = true;
  slow.join();
}

TEST_F(ServerTest, StreamsAnswersAndNoticesAClientLeaving) {
  std::atomic<bool> sawCancel{false};
  router_.Root().GET(
      "/events",
      [&](ResponseWriter& w, Request& r) {
        w.Header().Set("Content-Type", "text/event-stream");
        (void)w.Write("data: first\n\n");
        (void)w.Flush();
        // Waits up to 10 s. Done is true afterwards only if the server cancelled the context when
        // the client left.
        r.ctx.WaitFor(10s);
        sawCancel = r.ctx.Done();
      },
      RouteOptions{.mode = Mode::Stream});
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
  // The handler sets no length, so the answer is sent chunked.
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
  close(fd);
  // Polls for at most 500 × 10 ms = 5 s, well inside the handler's 10 s wait. Only a cancellation
  // can set sawCancel in time.
  for (int i = 0; i < 500 && !sawCancel; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sawCancel);
}

// An answer abandoned half-way ends with the connection and without the closing chunk,
// so the client cannot take what arrived for the whole of it.
TEST_F(ServerTest, AnAbortedStreamEndsWithoutItsLastChunk) {
  for (const char* path : {"/early", "/late"}) {
    // /early aborts after one 100000-byte write; /late writes "more" first, so the abort comes
    // later in the answer.
    router_.Root().GET(
        path,
        [](ResponseWriter& w, Request& r) {
          (void)w.Write(std::string(100000, 'a'));
          if (r.path == "/late") (void)w.Write("more");
          w.Abort();
        },
        RouteOptions{.mode = Mode::Stream});
  }
  start();
  for (const char* path : {"/early", "/late"}) {
    SCOPED_TRACE(path);
    std::string got = testing::RawExchange(port_, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_FALSE(got.ends_with("0\r\n\r\n"));
    auto done = Get(url(path));
    // The testing client must not report the truncated answer as a 200.
    EXPECT_NE(done.status, 200) << done.body.size();
  }
}

TEST_F(ServerTest, StreamedBodiesArriveInPiecesWithinTheirLimit) {
  router_.Root().POST(
      "/upload",
      [](ResponseWriter& w, Request& r) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
        size_t total = 0, biggest = 0;
        while (true) {
          // Returns at most 64 KiB per call. An empty piece ends the body, and an error means the
          // body was too large or malformed.
          auto piece = r.bodyReader->Read(64 * 1024);
          if (!piece) {
            EVP_MD_CTX_free(md);
            // ErrBodyTooLarge maps to 413; any other read error maps to 400.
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
        WriteJSON(w, 200,
                  nlohmann::json{{"size", total},
                                 {"max", biggest},
                                 {"sha", HexEncode(std::string_view(reinterpret_cast<char*>(d), 32))}});
      },
      RouteOptions{.mode = Mode::Stream, .streamBody = true, .maxBody = 8 << 20});
  start();
  // A 5 MiB body filled with a pattern that shifts every 1000 bytes, so lost or reordered pieces
  // change the SHA-256.
  std::string body(5 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 1000);
  unsigned char d[32];
  unsigned len;
  EVP_Digest(body.data(), body.size(), d, &len, EVP_sha256(), nullptr);
  auto r = Fetch(HttpRequest{"POST", url("/upload"), {}, body, true});
  ASSERT_EQ(r.status, 200) << r.body << r.error;
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["size"], body.size());
  // No piece handed to the handler exceeded the 64 KiB asked for.
  EXPECT_LE(j["max"].get<size_t>(), 64u * 1024);
  EXPECT_EQ(j["sha"], HexEncode(std::string_view(reinterpret_cast<char*>(d), 32)));

  // A 9 MiB chunked body passes the route's 8 MiB maxBody while streaming, which gives 413.
  r = Fetch(HttpRequest{"POST", url("/upload"), {"Transfer-Encoding: chunked"}, std::string(9 << 20, 'x'), true});
  EXPECT_EQ(r.status, 413);
}

// A pushed answer for tests: sends each message published after it started, and ends
// after `last` when that is set.
struct Broadcast {
  // Guards both messages and wakers. publish calls each waker while still holding it.
  std::mutex mu;
  std::vector<std::string> messages;
  std::vector<std::function<void()>> wakers;
  void publish(std::string m) {
    std::lock_guard lock(mu);
    messages.push_back(std::move(m));
    for (auto& wake : wakers) wake();
  }
};

class BroadcastSource final : public PushSource {
 public:
  BroadcastSource(Broadcast& b, std::string last) : b_(b), last_(std::move(last)) {}
  // Records how many messages already exist, so only later ones are sent, and keeps wake for
  // publish to call.
  void Start(std::function<void()> wake) override {
    std::lock_guard lock(b_.mu);
    seen_ = b_.messages.size();
    b_.wakers.push_back(std::move(wake));
  }
  // Appends each unseen message followed by a newline. Returns nullopt right after the message
  // equal to last_, which ends the answer; otherwise it returns a time an hour ahead and the
  // answer stays open.
  std::optional<Clock::time_point> Pull(std::string& out) override {
    std::lock_guard lock(b_.mu);
    for (; seen_ < b_.messages.size(); ++seen_) {
      out += b_.messages[seen_] + "\n";
      if (b_.messages[seen_] == last_) return std::nullopt;
    }
    return Clock::now() + 1h;
  }

 private:
  Broadcast& b_;
  std::string last_;
  size_t seen_ = 0;
};

// Whether the server closed the connection (within 5 s) rather than leaving it open.
bool closedByServer(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char b;
  return recv(fd, &b, 1, 0) == 0;
}

int connectFrom(const char* sourceIP, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, sourceIP, &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ServerTest, PushedAnswersHoldNoThread) {
  Broadcast b;
  router_.Root().GET("/push", [&](ResponseWriter& w, Request&) {
    w.Header().Set("Content-Type", "text/event-stream");
    // Push succeeds from a handler with default options.
    ASSERT_TRUE(w.Push(std::make_unique<BroadcastSource>(b, "end")));
  });
  router_.Root().GET("/stream", [](ResponseWriter& w, Request&) { (void)w.Write("streamed"); }, {.mode = Mode::Stream});
  router_.Root().GET("/blocking", [](ResponseWriter& w, Request&) { (void)w.Write("blocked"); },
                     {.mode = Mode::Blocking});
  router_.Root().GET("/refused",
                     [&](ResponseWriter& w, Request&) {
                       // From a Blocking handler, Push is refused, and the handler answers
                       // normally instead.
                       EXPECT_FALSE(w.Push(std::make_unique<BroadcastSource>(b, "")));
                       w.WriteHeader(204);
                     },
                     {.mode = Mode::Blocking});
  // One thread for each kind of handler, and many more open pushed answers.
  start(ServerOptions{.ioThreads = 2, .workerThreads = 1, .streamThreads = 1});
  std::vector<int> fds;
  // Two hundred pushed answers stay open at once. With one worker thread and one stream thread,
  // /stream and /blocking below could only be served if the pushed answers held neither thread.
  for (int i = 0; i < 200; ++i) {
    int fd = testing::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    std::string req = "GET /push HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    fds.push_back(fd);
  }
  for (int fd : fds)
    ASSERT_NE(testing::ReadUntil(fd, "\r\n\r\n").find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(Get(url("/stream")).body, "streamed");
  EXPECT_EQ(Get(url("/blocking")).body, "blocked");
  EXPECT_EQ(Get(url("/refused")).status, 204);

  b.publish("hello");
  for (int fd : fds) EXPECT_NE(testing::ReadUntil(fd, "hello\n").find("hello\n"), std::string::npos);
  // A client that leaves is noticed without a write; the rest carry on.
  for (size_t i = 0; i < fds.size() / 2; ++i) close(fds[i]);
  fds.erase(fds.begin(), fds.begin() + static_cast<long>(fds.size() / 2));
  b.publish("end");
  for (int fd : fds) {
    // The answer ends with its last chunk and the connection serves the next request.
    EXPECT_NE(testing::ReadUntil(fd, "end\n\r\n0\r\n\r\n").find("0\r\n\r\n"), std::string::npos);
    std::string again = "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n";
    // The same connection is reused for a new request after the pushed answer.
    ASSERT_EQ(send(fd, again.data(), again.size(), MSG_NOSIGNAL), static_cast<ssize_t>(again.size()));
    EXPECT_NE(testing::ReadUntil(fd, "streamed").find("streamed"), std::string::npos);
    close(fd);
  }
}

TEST_F(ServerTest, OneClientCannotTakeEveryConnection) {
  router_.Root().GET("/ok", [](ResponseWriter& w, Request&) { w.WriteHeader(204); });
  start(ServerOptions{.maxConnections = 100, .maxConnectionsPerClient = 4});
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(connectFrom("127.0.0.2", port_));
    ASSERT_GE(held.back(), 0);
    std::string req = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)send(held.back(), req.data(), req.size(), MSG_NOSIGNAL);
    ASSERT_NE(testing::ReadUntil(held.back(), "\r\n\r\n").find("204"), std::string::npos);
  }
  int fifth = connectFrom("127.0.0.2", port_);
  ASSERT_GE(fifth, 0);
  // A fifth connection from the same address is accepted at the socket level but then closed by
  // the server.
  EXPECT_TRUE(closedByServer(fifth));
  close(fifth);
  EXPECT_EQ(Get(url("/ok")).status, 204);  // another address still gets in
  // A slot given back is a slot the client can use again.
  close(held.back());
  held.pop_back();
  bool admitted = false;
  // Retries up to 100 times, 20 ms apart, because the server may not yet have counted the closed
  // slot as free. Connection: close makes each attempt give its slot back.
  for (int attempt = 0; attempt < 100 && !admitted; ++attempt) {
    int fd = connectFrom("127.0.0.2", port_);
    std::string req = "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    (void)send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    admitted = testing::ReadUntil(fd, "\r\n\r\n").find("204") != std::string::npos;
    close(fd);
    if (!admitted) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(admitted);
  for (int fd : held) close(fd);
}

TEST_F(ServerTest, IdleConnectionsGiveWayUnderPressure) {
  router_.Root().GET("/ok", [](ResponseWriter& w, Request&) { w.WriteHeader(204); });
  // Pressure starts at three quarters of 8, that is 6 open connections.
  start(ServerOptions{.maxConnections = 8, .idleTimeout = 120s, .pressureIdleTimeout = 1s});
  auto openIdle = [&](int n) {
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
      int fd = testing::ConnectLoopback(port_);
      std::string req = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";
      (void)send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      EXPECT_NE(testing::ReadUntil(fd, "\r\n\r\n").find("204"), std::string::npos);
      fds.push_back(fd);
    }
    return fds;
  };
  // Below pressure, an idle connection keeps its long timeout.
  auto few = openIdle(2);
  std::this_thread::sleep_for(2s);
  char b;
  // With only 2 open, still below 6, they survive 2 s, past the 1 s pressure timeout. -1 with
  // EAGAIN means the connection is open with nothing to read.
  EXPECT_EQ(recv(few[0], &b, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  // With three quarters of the slots taken, idle ones are closed after the short timeout
  // until fewer are open: here the two idle longest, which leaves six of eight.
  auto more = openIdle(5);
  for (int fd : few) EXPECT_TRUE(closedByServer(fd));
  for (int fd : few) close(fd);
  for (int fd : more) close(fd);
}

TEST_F(ServerTest, AnOversizedStreamedBodyIsAnsweredByItsRouteAfterItsGuards) {
  auto group = router_.Root();
  group.Use([](ResponseWriter& w, Request& r, const Next& next) {
    // The guard answers 401 before the route runs when X-Key is missing.
    if (r.headers.Get("X-Key").empty()) return WriteError(w, 401, "unauthorized");
    next();
  });
  group.POST(
      "/upload",
      [](ResponseWriter& w, Request& r) {
        // Reading any amount surfaces ErrBodyTooLarge when the declared length exceeds maxBody.
        auto piece = r.bodyReader->Read(0);
        if (!piece && Is(piece.error(), ErrBodyTooLarge)) return WriteError(w, 413, "file exceeds maximum upload size");
        w.WriteHeader(204);
      },
      RouteOptions{.mode = Mode::Stream, .streamBody = true, .maxBody = 1 << 20});
  start();
  for (const auto& [key, want] :
       std::vector<std::pair<std::string, std::string>>{{"", "HTTP/1.1 401"}, {"X-Key: k\r\n", "HTTP/1.1 413"}}) {
    SCOPED_TRACE(want);
    int fd = testing::ConnectLoopback(port_);
    std::string req =
        "POST /upload HTTP/1.1\r\nHost: x\r\n" + key + "Expect: 100-continue\r\nContent-Length: 104857600\r\n\r\n";
    ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    // The client sends part of the body anyway; the answer must still reach it whole,
    // followed by an orderly close rather than a reset.
    std::string part(256 * 1024, 'x');
    (void)send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    // recv returns 0 on an orderly close; a reset would make it return -1.
    EXPECT_EQ(n, 0) << strerror(errno);
    EXPECT_TRUE(got.starts_with(want)) << got;
    // The body is refused, so the server never invites it with 100 Continue.
    EXPECT_EQ(got.find("100 Continue"), std::string::npos);
    // The unread body leaves the connection unusable, so the answer announces the close.
    EXPECT_NE(got.find("Connection: close"), std::string::npos);
    close(fd);
  }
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
    // Each case is labelled by its first header, or "plain" when it has none.
    SCOPED_TRACE(c.headers.empty() ? "plain" : c.headers[0]);
    auto r = Get(url("/file.txt"), c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Range"), c.contentRange);
  }
}

}  // namespace
}  // namespace tw::http
