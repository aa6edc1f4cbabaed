// The storage settings routes against a real node: reading the settings, every answer of
// the move, and the moved store found again after a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/node.hpp"
#include "testing/s3rver.hpp"
#include "testing/tmpfs.hpp"

namespace tw::node {
namespace {

namespace fs = std::filesystem;
using testing::Browser;
using testing::HttpResponse;
using testing::RunningNode;
using Json = nlohmann::json;

// Registers "alice" on a fresh node; the returned browser is the one the tests use for
// administrator-only routes. A wrong status is reported but does not stop the test.
Browser registerAdmin(const RunningNode& node) {
  Browser b(node.url());
  HttpResponse r = b.Post("/api/auth/register", R"({"username":"alice","password":"correct horse","displayName":"A"})");
  EXPECT_EQ(r.status, 201) << r.body;
  return b;
}

// Posts the destination as JSON and returns the raw body for the caller to parse. EXPECT rather
// than ASSERT, so a wrong status is reported and the body is still returned.
std::string move(Browser& b, const std::string& path, int wantStatus) {
  HttpResponse r = b.Post("/api/settings/storage/move", Json{{"path", path}}.dump());
  EXPECT_EQ(r.status, wantStatus) << r.body;
  return r.body;
}

// Stored files written straight into the store, in its layout.
void store(const fs::path& dir, const std::map<std::string, std::string>& files) {
  // Each file goes into a folder named by its key's first two characters, so "abcdef" lands at
  // ab/abcdef. A one-character key such as "9" would get the folder "9", which is why the move
  // test writes that file by hand.
  for (const auto& [key, data] : files) {
    fs::create_directories(dir / key.substr(0, 2));
    testing::WriteFile(dir / key.substr(0, 2) / key, data);
  }
}

// Each test gets its own running node. `admin_` is declared after `node_`, so it is registered
// against an already running node.
class StorageSettingsTest : public ::testing::Test {
 protected:
  StorageSettingsTest() : node_(std::make_unique<RunningNode>()), admin_(registerAdmin(*node_)) {}
  // The default local store is the "uploads" folder inside the data directory.
  fs::path uploads() const { return fs::path(node_->dataDir()) / "uploads"; }

  std::unique_ptr<RunningNode> node_;
  Browser admin_;
};

TEST_F(StorageSettingsTest, ShowsTheLocalStoreToAdministratorsOnly) {
  // The expected size is the sum of the stored bytes: 1000 + 4 ("four") = 1004.
  store(uploads(), {{"abcdef", std::string(1000, 'x')}, {"0123", "four"}});
  HttpResponse r = admin_.Get("/api/settings/storage");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body),
            Json({{"backend", "local"}, {"localPath", uploads().string()}, {"localSizeBytes", 1004}}));

  ASSERT_EQ(admin_.Post("/api/users", R"({"username":"bob","password":"password-bob","displayName":"B","role":"user"})")
                .status,
            201);
  Browser bob(node_->url());
  ASSERT_EQ(bob.Post("/api/auth/login", R"({"username":"bob","password":"password-bob"})").status, 200);
  // A plain user is refused both routes with 403; a browser with no session gets 401.
  EXPECT_EQ(bob.Get("/api/settings/storage").status, 403);
  EXPECT_EQ(bob.Post("/api/settings/storage/move", R"({"path":"/tmp/x"})").status, 403);
  EXPECT_EQ(Browser(node_->url()).Get("/api/settings/storage").status, 401);
}

TEST_F(StorageSettingsTest, RefusalsAnswerWithTheirMessages) {
  store(uploads(), {{"abcdef", "content"}});
  // `top` is the node's own temporary folder, outside the store. It holds a non-empty folder and a
  // link back to the store.
  const fs::path top = node_->dir().path();
  fs::create_directories(top / "full");
  testing::WriteFile(top / "full" / "x", "x");
  // The link's path differs from the store's as text but leads to the same folder, so only a check
  // that resolves it can catch it.
  fs::create_symlink(uploads(), top / "link");
  const std::string current = uploads().string();
  struct Case {
    std::string name, body, error;
  };
  // A destination equal to the store after cleaning the text gets the short message. A destination
  // reaching the store only through the link carries the "storage: unusable destination" prefix. A
  // path below the regular file "x" cannot be stat'ed, so free space is unknown.
  const Case cases[] = {
      {"no path", "{}",
       "Key: 'moveLocalStorageRequest.Path' Error:Field validation for 'Path' failed on the 'required' tag"},
      {"empty path", R"({"path":""})",
       "Key: 'moveLocalStorageRequest.Path' Error:Field validation for 'Path' failed on the 'required' tag"},
      {"relative", R"({"path":"store/elsewhere"})", "path must be absolute"},
      {"same text after cleaning", Json{{"path", current + "/./"}}.dump(),
       "that's already the current storage location"},
      {"same folder through a link", Json{{"path", (top / "link").string()}}.dump(),
       "storage: unusable destination: " + (top / "link").string() + " is already the current storage location"},
      {"inside", Json{{"path", current + "/ab/new"}}.dump(),
       "storage: unusable destination: " + current + "/ab/new is inside the current storage location"},
      {"around", Json{{"path", node_->dataDir()}}.dump(),
       "storage: unusable destination: " + node_->dataDir() + " contains the current storage location"},
      {"not empty", Json{{"path", (top / "full").string()}}.dump(),
       "storage: unusable destination: " + (top / "full").string() + " is not empty — pick a new or empty folder"},
      {"free space unknown", Json{{"path", (top / "full" / "x" / "below").string()}}.dump(),
       "couldn't check free space at " + (top / "full" / "x" / "below").string() + ": stat " +
           (top / "full" / "x" / "below").string() + ": Not a directory"},
      // Read up to the NUL, this path would name the empty folder top/moved.
      {"NUL byte", Json{{"path", (top / "moved").string() + std::string("\0/x", 3)}}.dump(),
       "couldn't check free space at " + (top / "moved").string() + std::string("\0/x", 3) + ": stat " +
           (top / "moved").string() + std::string("\0/x", 3) + ": Invalid argument"},
  };
  // Every refusal is 400, and its JSON "error" field carries the exact message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = admin_.Post("/api/settings/storage/move", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(Json::parse(r.body)["error"], c.error);
  }
  // After all the refusals the store is untouched, nothing is created at any destination, and no
  // settings file has been written.
  EXPECT_EQ(testing::ReadFile(uploads() / "ab" / "abcdef"), "content");
  EXPECT_FALSE(fs::exists(uploads() / "ab" / "new"));
  EXPECT_FALSE(fs::exists(top / "moved"));
  EXPECT_FALSE(fs::exists(fs::path(node_->dataDir()) / "storage_settings.json"));
}

TEST_F(StorageSettingsTest, TooLittleRoomIs409WithTheNumbers) {
  // 3 << 20 is 3145728 bytes (3 MiB), three times the 1 MiB tmpfs mounted below. The test is
  // skipped where a tmpfs cannot be mounted.
  store(uploads(), {{"big-file", std::string(3 << 20, 'b')}});
  const fs::path small = node_->dir().path() / "small";
  fs::create_directories(small);
  testing::ScopedTmpfs tmpfs(small.string(), "1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs: " << tmpfs.error();
  Json j = Json::parse(move(admin_, (small / "store").string(), 409));
  // Both amounts round to 0.0 GB in the message, so the exact figures are only in the numeric
  // fields.
  EXPECT_EQ(j["error"], "not enough room at " + (small / "store").string() + ": 0.0 GB free, 0.0 GB needed");
  uint64_t free = j["freeBytes"], required = j["requiredBytes"], shortfall = j["shortfallBytes"];
  EXPECT_EQ(required, 3u << 20);
  EXPECT_LE(free, 1u << 20);
  // The shortfall is the required bytes minus the free ones, for example 3145728 − 1048576 =
  // 2097152 on a fully empty tmpfs.
  EXPECT_EQ(shortfall, required - free);
  // The refused move leaves nothing at the destination and the store where it was.
  EXPECT_FALSE(fs::exists(small / "store"));
  EXPECT_EQ(Json::parse(admin_.Get("/api/settings/storage").body)["localPath"], uploads().string());
}

TEST_F(StorageSettingsTest, MoveKeepsEveryFileAndLastsAcrossARestart) {
  // "9" is written straight into the store's top folder rather than in the two-character layout;
  // the test expects it to be moved as well, to dest/9.
  std::map<std::string, std::string> files = {{"0f1e2d3c", "one"}, {"ffee", std::string(200000, 'z')}, {"9", "short"}};
  store(uploads(), {{"0f1e2d3c", "one"}, {"ffee", files["ffee"]}});
  testing::WriteFile(uploads() / "9", "short");
  const fs::path dest = node_->dir().path() / "elsewhere" / "store";

  // The trailing slash is dropped: the answer and the saved settings name the path without it. The
  // old uploads folder is gone afterwards.
  Json j = Json::parse(move(admin_, dest.string() + "/", 200));
  EXPECT_EQ(j, Json({{"localPath", dest.string()}}));
  EXPECT_FALSE(fs::exists(uploads()));
  EXPECT_EQ(testing::ReadFile(dest / "0f" / "0f1e2d3c"), "one");
  EXPECT_EQ(testing::ReadFile(dest / "ff" / "ffee"), files["ffee"]);
  EXPECT_EQ(testing::ReadFile(dest / "9"), "short");
  const fs::path settings = fs::path(node_->dataDir()) / "storage_settings.json";
  EXPECT_EQ(Json::parse(testing::ReadFile(settings)), Json({{"localPath", dest.string()}}));
  // The saved settings file is readable and writable by its owner only.
  EXPECT_EQ(testing::FileMode(settings), 0600u);
  Json shown = Json::parse(admin_.Get("/api/settings/storage").body);
  EXPECT_EQ(shown["localPath"], dest.string());
  // 200000 + 3 ("one") + 5 ("short") = 200008 bytes in the new store.
  EXPECT_EQ(shown["localSizeBytes"], 200000 + 3 + 5);

  // The next start uses the new place.
  std::string dataDir = node_->dataDir();
  // The first process is killed and awaited so that it has exited before a second start on the
  // same data directory.
  node_->process().Kill();
  node_->process().Wait();
  // The second node gets only the data directory; the login shows that the accounts survived, and
  // the path shown comes from the saved settings.
  RunningNode again({{"NODE_DATA_DIR", dataDir}});
  Browser b(again.url());
  ASSERT_EQ(b.Post("/api/auth/login", R"({"username":"alice","password":"correct horse"})").status, 200);
  EXPECT_EQ(Json::parse(b.Get("/api/settings/storage").body)["localPath"], dest.string());
}

// Saving the new default fails, yet the move itself succeeds: the answer is 200 with a "warning"
// field, and the file is at its new place.
TEST_F(StorageSettingsTest, UnsavedDefaultIsAWarning) {
  store(uploads(), {{"abcdef", "content"}});
  // A folder where the settings file's temporary copy would go makes writing it fail.
  fs::create_directories(fs::path(node_->dataDir()) / "storage_settings.json.tmp");
  const fs::path dest = node_->dir().path() / "moved";
  Json j = Json::parse(move(admin_, dest.string(), 200));
  EXPECT_EQ(j["localPath"], dest.string());
  std::string warning = j["warning"];
  EXPECT_TRUE(warning.starts_with("moved successfully, but failed to save this as the default for next start: open "))
      << warning;
  EXPECT_EQ(testing::ReadFile(dest / "ab" / "abcdef"), "content");
}

// Needs the S3 test server; the test is skipped with its reason when the server cannot start.
TEST(StorageSettingsS3, ShowsNoCredentialsAndRefusesToMove) {
  std::string skip;
  auto server = testing::S3rver::Start(false, &skip);
  if (!server) GTEST_SKIP() << skip;
  RunningNode node({{"STORAGE_BACKEND", "s3"},
                    {"S3_ENDPOINT", server->endpoint()},
                    {"S3_BUCKET", "node-files"},
                    {"S3_ACCESS_KEY", testing::S3rver::kAccessKey},
                    {"S3_SECRET_KEY", "not-checked-by-this-server"},
                    {"S3_USE_SSL", "false"},
                    {"S3_PATH_STYLE", "true"}});
  // The bucket appears as a folder in the test server's data directory once the node is up.
  EXPECT_TRUE(fs::is_directory(fs::path(server->dataDir()) / "node-files"));
  Browser admin = registerAdmin(node);
  HttpResponse r = admin.Get("/api/settings/storage");
  ASSERT_EQ(r.status, 200);
  // The region is answered as "us-east-1" although none was set. Neither key appears anywhere in
  // the body, as the next two checks confirm.
  EXPECT_EQ(Json::parse(r.body), Json({{"backend", "s3"},
                                       {"s3Endpoint", server->endpoint()},
                                       {"s3Region", "us-east-1"},
                                       {"s3Bucket", "node-files"},
                                       {"s3UseSSL", false},
                                       {"s3PathStyle", true}}));
  EXPECT_EQ(r.body.find(testing::S3rver::kAccessKey), std::string::npos);
  EXPECT_EQ(r.body.find("not-checked-by-this-server"), std::string::npos);
  // Refused before the body is even read.
  HttpResponse m = admin.Post("/api/settings/storage/move", "{}");
  EXPECT_EQ(m.status, 400);
  EXPECT_EQ(Json::parse(m.body)["error"], "storage location can only be changed for the local backend");
}

// Port 1 on loopback has no S3 server, so the bucket check at start fails. The process exits with
// status 1, and stderr carries the prefix "storage: " twice.
TEST(StorageSettingsS3, AnUnreachableStoreStopsTheStart) {
  testing::TempDir dir;
  testing::Process node(testing::NodeBinary(), {},
                        {{"NODE_DATA_DIR", (dir / "data").string()},
                         {"PORT", std::to_string(testing::FreePort())},
                         {"NODE_OPEN_BROWSER", "false"},
                         {"STORAGE_BACKEND", "s3"},
                         {"S3_ENDPOINT", "127.0.0.1:1"},
                         {"S3_BUCKET", "files"},
                         {"S3_ACCESS_KEY", "k"},
                         {"S3_SECRET_KEY", "s"},
                         {"S3_USE_SSL", "false"}},
                        dir.str());
  EXPECT_EQ(node.Wait(), 1);
  EXPECT_NE(node.Stderr().find("storage: storage: check bucket \"files\": "), std::string::npos) << node.Stderr();
}

}  // namespace
}  // namespace tw::node
