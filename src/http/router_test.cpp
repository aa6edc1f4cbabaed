/*
 * Tests the Router through its public path: each case registers routes, then `run` does `Find` and
 * `Serve` the way the server does and records the answer. The tests cover static segments beating
 * `:name` segments, the fallback for a wrong method or an unknown path, trailing-slash redirects,
 * and the order in which global, group and per-route middleware run.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include "testing/recorder.hpp"

namespace tw::http {
namespace {

using testing::Recorder;

// Copies the request only after Serve, so the caller can check what the router filled in, such as
// `pattern`.
Recorder run(const Router& router, const std::string& method, const std::string& path, Request* seen = nullptr) {
  Request r;
  r.method = method;
  r.path = path;
  Recorder w;
  router.Serve(w, r, router.Find(method, path));
  if (seen) *seen = r;
  return w;
}

TEST(Router, MatchesParamsStaticFirstAndFallsBack) {
  Router router;
  auto api = router.Root().Sub("/api");
  auto echo = [](std::string tag) {
    // A parameter the route lacks reads as empty, so "/resources/7/files/9" gives "file:" + "7" +
    // "9" = "file:79".
    return [tag](ResponseWriter& w, Request& r) { (void)w.Write(tag + ":" + r.Param("id") + r.Param("fileId")); };
  };
  api.GET("/resources/:id", echo("get"));
  // Registered after ":id", yet "/resources/new" still reaches this handler, so a static segment
  // wins whatever the registration order.
  api.GET("/resources/new", echo("static"));
  api.GET("/resources/:id/files/:fileId", echo("file"));
  api.PATCH("/resources/:id", echo("patch"));
  router.Fallback([](ResponseWriter& w, Request& r) { (void)w.Write("fallback:" + r.pattern); });

  Request seen;
  EXPECT_EQ(run(router, "GET", "/api/resources/42", &seen).body, "get:42");
  EXPECT_EQ(seen.pattern, "/api/resources/:id");
  EXPECT_EQ(run(router, "GET", "/api/resources/new").body, "static:");
  EXPECT_EQ(run(router, "GET", "/api/resources/7/files/9").body, "file:79");
  EXPECT_EQ(run(router, "PATCH", "/api/resources/7").body, "patch:7");
  // A wrong method is no 405: it falls to the fallback, as does an unknown path.
  EXPECT_EQ(run(router, "DELETE", "/api/resources/7").body, "fallback:");
  // The empty segment between the two slashes does not bind ":id", so no route matches.
  EXPECT_EQ(run(router, "GET", "/api/resources//files/9").body, "fallback:");
  EXPECT_EQ(run(router, "GET", "/api").body, "fallback:");
}

TEST(Router, TrailingSlashRedirects) {
  Router router;
  router.Root().GET("/api/tags", [](ResponseWriter& w, Request&) { (void)w.Write("x"); });
  router.Root().POST("/api/tags", [](ResponseWriter& w, Request&) { (void)w.Write("x"); });
  router.Root().GET("/api/items/", [](ResponseWriter& w, Request&) { (void)w.Write("x"); });
  struct Case {
    std::string method, path;
    int status;
    std::string location;
  };
  // Each path differs from a registered one only by its trailing slash; GET is redirected with 301
  // and POST with 307, towards the registered form.
  for (const Case& c : {Case{"GET", "/api/tags/", 301, "/api/tags"}, Case{"POST", "/api/tags/", 307, "/api/tags"},
                        Case{"GET", "/api/items", 301, "/api/items/"}}) {
    SCOPED_TRACE(c.method + " " + c.path);
    Recorder w = run(router, c.method, c.path);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.headers.Get("Location"), c.location);
  }
}

TEST(Router, MiddlewareRunsInOrderAndCanStopTheRequest) {
  Router router;
  std::string trace;
  // Added before any route is registered, as the router requires for global layers.
  router.Use([&](ResponseWriter&, Request&, const Next& next) {
    trace += "global,";
    next();
  });
  auto group = router.Root();
  group.Use([&](ResponseWriter& w, Request& r, const Next& next) {
    trace += "group,";
    if (r.path == "/deny") {
      w.WriteHeader(403);
      return;
    }
    next();
  });
  auto guard = [&](ResponseWriter&, Request&, const Next& next) {
    trace += "guard,";
    next();
  };
  group.GET("/ok",
            [&](ResponseWriter& w, Request&) {
              trace += "handler";
              w.WriteHeader(204);
            },
            {}, {guard});
  group.GET("/deny", [&](ResponseWriter&, Request&) { trace += "never"; });

  EXPECT_EQ(run(router, "GET", "/ok").status, 204);
  EXPECT_EQ(trace, "global,group,guard,handler");
  trace.clear();
  EXPECT_EQ(run(router, "GET", "/deny").status, 403);
  EXPECT_EQ(trace, "global,group,");
  trace.clear();
  run(router, "GET", "/nothing");  // the fallback passes the global layers only
  EXPECT_EQ(trace, "global,");
}

}  // namespace
}  // namespace tw::http
