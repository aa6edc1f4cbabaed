/*
 * Checks SPAHandler on a three-file build, on a build without index.html, and on the build
 * actually embedded in the executable.
 */
#include "web/spa.hpp"

#include <gtest/gtest.h>

#include "testing/recorder.hpp"

namespace tw::web {
namespace {

using testing::Recorder;

TEST(SPAHandler, ServesFilesWithTheirCachePolicyAndIndexForClientRoutes) {
  const std::vector<EmbeddedFile> files = {
      {"index.html", "<html>app</html>"},
      {"favicon.svg", "<svg/>"},
      {"assets/index-3f2a9c.js", "console.log(1)"},
  };
  auto spa = SPAHandler::New(files);
  ASSERT_TRUE(spa);
  struct Case {
    std::string path;
    int status;
    std::string body, cache, type;
  };
  // The root, an unknown client route and /api without the trailing slash all get index.html with
  // no-cache; the hashed bundle is cached for a year; favicon.svg has no '-' and so no
  // Cache-Control, read back as empty; only /api/ paths get the JSON 404.
  const Case cases[] = {
      {"/", 200, "<html>app</html>", "no-cache", "text/html; charset=utf-8"},
      {"/resources/new", 200, "<html>app</html>", "no-cache", "text/html; charset=utf-8"},
      {"/api", 200, "<html>app</html>", "no-cache", "text/html; charset=utf-8"},
      {"/assets/index-3f2a9c.js", 200, "console.log(1)", "public, max-age=31536000, immutable",
       "text/javascript; charset=utf-8"},
      {"/favicon.svg", 200, "<svg/>", "", "image/svg+xml"},
      {"/api/nothing", 404, R"({"error":"not found"})", "", "application/json; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    http::Request r;
    r.method = "GET";
    r.path = c.path;
    Recorder w;
    spa->Serve(w, r);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(w.headers.Get("Cache-Control"), c.cache);
    EXPECT_EQ(w.headers.Get("Content-Type"), c.type);
  }
}

TEST(SPAHandler, RefusesABuildWithoutIndex) {
  auto spa = SPAHandler::New({{"favicon.svg", "<svg/>"}});
  ASSERT_FALSE(spa);
  EXPECT_EQ(spa.error().message(), "open dist/index.html: file does not exist");
}

TEST(SPAHandler, TheEmbeddedBuildHasTheAppShell) {
  auto spa = SPAHandler::New(WebAppFiles());
  ASSERT_TRUE(spa) << "the web app was not embedded";
  bool bundle = false;
  // The real build must include at least one script under assets/, besides the index.html that New
  // already requires.
  for (const auto& f : WebAppFiles()) bundle = bundle || (f.name.starts_with("assets/") && f.name.ends_with(".js"));
  EXPECT_TRUE(bundle);
}

}  // namespace
}  // namespace tw::web
