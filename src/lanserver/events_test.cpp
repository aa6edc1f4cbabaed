/*
 * Tests the event hub alone and over a live server. The unit tests cover KindOfPattern's pattern
 * table, per-subscriber overflow, and ChangeJSON leaving out empty fields. The end-to-end test
 * serves GET /api/events on a loopback listener while separate requests make writes. Order in the
 * router matters here. The first middleware sets the user id that Watch later publishes as "by",
 * and Watch wraps the write handlers so it can see their status.
 */
#include "lanserver/events.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "http/listen.hpp"
#include "http/server.hpp"
#include "testing/http_client.hpp"

namespace tw::lanserver {
namespace {

using namespace std::chrono_literals;

TEST(Events, KindComesFromTheRoutePattern) {
  struct Case {
    const char* pattern;
    const char* kind;
  };
  const Case cases[] = {
      {"/api/resources/:id", "resources"},
      {"/api/trash/:id/restore", "trash"},
      {"/api/spaces/:id/contacts/:contactId/accept", "spaces"},
      {"/api/modules", "modules"},
      {"/api/v1/resources/:id", "resources"},
      {"/api/auth/password", ""},
      {"/api/events", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOfPattern(c.pattern), c.kind) << c.pattern;
}

TEST(Events, ASlowSubscriberLosesOnlyItsOwnOverflow) {
  Events hub;
  auto slow = hub.Subscribe();
  auto other = hub.Subscribe();
  // 20 changes go into queues of 16, so both queues keep changes 0 to 15 and drop the rest.
  // Draining other makes room, so the later "tags" change still reaches it while slow stays full.
  for (int i = 0; i < 20; ++i) hub.Publish("resources", std::to_string(i), "u");
  EXPECT_EQ(slow.queue->Size(), Events::kQueueSize);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(other.queue->TryPop()->ID, std::to_string(i));
  hub.Publish("tags", "", "u");
  EXPECT_EQ(other.queue->TryPop()->Kind, "tags");
  hub.Unsubscribe(slow.id);
  EXPECT_TRUE(slow.queue->Closed());
  // The zero Time is formatted as the Unix epoch in UTC, and the empty id and by are left out.
  EXPECT_EQ(ChangeJSON(Change{"trash", "", "", Time{}}), R"({"kind":"trash","at":"1970-01-01T00:00:00Z"})");
}

TEST(Events, StreamDeliversChangesOfSuccessfulWritesAndPings) {
  Events hub;
  hub.pingInterval = 200ms;
  http::Router router;
  auto group = router.Root();
  group.Use([](http::ResponseWriter&, http::Request& r, const http::Next& next) {
    r.values["userID"] = std::string("user-1");
    next();
  });
  group.Use(hub.Watch());
  group.GET("/api/events", [&](http::ResponseWriter& w, http::Request& r) { hub.Stream(w, r); });
  group.PATCH("/api/resources/:id", [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(200); });
  group.DELETE("/api/resources/:id", [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(404); });
  auto l = http::Listen("127.0.0.1:0");
  ASSERT_TRUE(l);
  // Port 0 lets the system choose a free port. The real port is parsed from after the last ':' of
  // localAddr.
  int port = std::stoi(l->localAddr.substr(l->localAddr.rfind(':') + 1));
  http::Server server(router, {.accessLog = false});
  std::thread serving([&] { (void)server.Serve(l->fd); });

  int fd = testing::ConnectLoopback(port);
  std::string req = "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  auto readUntil = [fd](const std::string& text) { return testing::ReadUntil(fd, text); };
  std::string head = readUntil("\r\n\r\n");
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(head.find("X-Accel-Buffering: no"), std::string::npos);
  EXPECT_NE(head.find("Connection: keep-alive"), std::string::npos);

  std::string base = "http://127.0.0.1:" + std::to_string(port);
  // A 404 is a failed write, so Watch publishes nothing for it. The check below confirms that no
  // id 9 appears in the stream.
  EXPECT_EQ(testing::Fetch({"DELETE", base + "/api/resources/9"}).status, 404);  // failed: nothing published
  EXPECT_EQ(testing::Fetch({"PATCH", base + "/api/resources/42"}).status, 200);
  // Reads the first frame, then keeps reading until a ping arrives, so got holds both the change
  // and a ping. With a 200ms interval the wait stays short.
  std::string got = readUntil("\n\n");
  got += readUntil(": ping");
  EXPECT_EQ(got.find("\"id\":\"9\""), std::string::npos);
  EXPECT_NE(got.find("event:change\ndata:{\"kind\":\"resources\",\"id\":\"42\",\"by\":\"user-1\",\"at\":\""),
            std::string::npos)
      << got;
  EXPECT_NE(got.find(": ping\n\n"), std::string::npos);
  close(fd);
  server.Shutdown();
  serving.join();
}

}  // namespace
}  // namespace tw::lanserver
