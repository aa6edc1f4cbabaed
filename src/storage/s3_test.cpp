// The S3 backend against a real S3-compatible server (s3rver) on loopback.
#include "storage/s3.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "base/file.hpp"
#include "http/listen.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "storage/test_sources.hpp"
#include "testing/s3rver.hpp"

namespace tw::storage {
namespace {

namespace fs = std::filesystem;
using testing::S3rver;

const Context kCtx = Context::Background();
constexpr size_t kPart = 5u << 20;

class S3Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = S3rver::Start(false, &skip_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << skip_;
  }

  S3Config config(const std::string& bucket, bool pathStyle, bool byName = false) {
    return S3Config{.endpoint = byName ? server_->hostEndpoint() : server_->endpoint(),
                    .region = "us-east-1",
                    .bucket = bucket,
                    .accessKey = S3rver::kAccessKey,
                    .secretKey = S3rver::kSecretKey,
                    .useSSL = false,
                    .pathStyle = pathStyle,
                    .caFile = "",
                    .partSize = kPart};
  }
  static int partsStored(const std::string& log) {
    int n = 0;
    for (size_t at = log.find("Stored part "); at != std::string::npos; at = log.find("Stored part ", at + 1)) ++n;
    return n;
  }

  static S3rver* server_;
  static std::string skip_;
};
S3rver* S3Test::server_ = nullptr;
std::string S3Test::skip_;

TEST_F(S3Test, SaveOpenDeleteInEveryAddressingStyle) {
  struct Case {
    std::string name, bucket;
    bool pathStyle, byName, wantVirtualHost;
  };
  const Case cases[] = {
      {"path style", "path-bucket", true, false, false},
      {"automatic on an IP address", "auto-bucket", false, false, false},
      {"virtual host", "vhost-bucket", false, true, true},
  };
  const std::string small = Pattern(12345, 1), big = Pattern(2 * kPart + 777, 2), exact = Pattern(kPart, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = NewS3Backend(kCtx, config(c.bucket, c.pathStyle, c.byName));
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ((*b)->virtualHost(), c.wantVirtualHost);
    EXPECT_TRUE(fs::is_directory(fs::path(server_->dataDir()) / c.bucket));

    int partsBefore = partsStored(server_->Log());
    for (const auto& [key, data] : {std::pair{std::string("small"), &small},
                                    {"big-one", &big},
                                    {"exactly-one-part", &exact},
                                    {"empty", nullptr}}) {
      SCOPED_TRACE(key);
      std::string content = data ? *data : "";
      ChoppySource src(content, std::string::npos, 100000);
      auto n = (*b)->Save(kCtx, key, src);
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(*n, static_cast<int64_t>(content.size()));
      auto back = ReadAll(**b, key);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_TRUE(*back == content) << back->size() << " bytes back of " << content.size();
    }
    // Three parts for the big one and one for the one of exactly one part size; the
    // others went up whole.
    EXPECT_EQ(partsStored(server_->Log()) - partsBefore, 4);

    // A second start finds the bucket and what is in it.
    auto again = NewS3Backend(kCtx, config(c.bucket, c.pathStyle, c.byName));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(*ReadAll(**again, "small") == small);

    ASSERT_TRUE((*b)->Delete(kCtx, "big-one"));
    auto gone = (*b)->Open(kCtx, "big-one");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(Is(gone.error(), ErrNotExist)) << gone.error().message();
    EXPECT_TRUE(gone.error().message().starts_with("s3 get big-one: status 404: NoSuchKey")) << gone.error().message();
    EXPECT_TRUE((*b)->Delete(kCtx, "never-stored"));
  }
}

TEST_F(S3Test, FailedOrCancelledSaveStoresNothing) {
  auto b = NewS3Backend(kCtx, config("half-bucket", true));
  ASSERT_TRUE(b) << b.error().message();
  const std::string earlier = "the earlier object", data = Pattern(3 * kPart, 4);
  StringSource first(earlier);
  ASSERT_TRUE((*b)->Save(kCtx, "k", first));

  ChoppySource broken(data, 2 * kPart + 10);  // fails after two parts went up
  auto failed = (*b)->Save(kCtx, "k", broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "s3 put k: source broke");
  EXPECT_EQ(*ReadAll(**b, "k"), earlier);

  ChoppySource brokenNew(data, 2 * kPart + 10);
  ASSERT_FALSE((*b)->Save(kCtx, "new", brokenNew));
  auto absent = (*b)->Open(kCtx, "new");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(Is(absent.error(), ErrNotExist));

  auto [ctx, cancel] = Context::WithCancel(kCtx);
  cancel();
  ChoppySource src(data);
  auto cancelled = (*b)->Save(ctx, "new", src);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), ErrCanceled));
  EXPECT_TRUE(Is((*b)->Open(ctx, "new").error(), ErrCanceled));
}

TEST_F(S3Test, DownloadStreamsInBoundedChunks) {
  auto b = NewS3Backend(kCtx, config("stream-bucket", true));
  ASSERT_TRUE(b) << b.error().message();
  const std::string data = Pattern(6 << 20, 5);
  ChoppySource src(data);
  ASSERT_TRUE((*b)->Save(kCtx, "large", src));
  auto reader = (*b)->Open(kCtx, "large");
  ASSERT_TRUE(reader);
  std::string back;
  size_t reads = 0;
  for (;;) {
    auto chunk = (*reader)->Read(64 * 1024);
    ASSERT_TRUE(chunk) << chunk.error().message();
    if (chunk->empty()) break;
    EXPECT_LE(chunk->size(), 64u * 1024);
    back += *chunk;
    ++reads;
  }
  EXPECT_TRUE(back == data);
  EXPECT_GE(reads, data.size() / (64 * 1024));
  // Closing a download half-way is fine.
  auto half = (*b)->Open(kCtx, "large");
  ASSERT_TRUE(half);
  ASSERT_TRUE((*half)->Read(1000));
  half->reset();
}

TEST_F(S3Test, ConstructionFailures) {
  S3Config bad = config("b-bucket", true);
  bad.endpoint = "http://" + server_->endpoint();
  auto r = NewS3Backend(kCtx, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "storage: create s3 client: endpoint \"http://" + server_->endpoint() +
                                     "\" is not a host name with an optional port");

  S3Config closed = config("b-bucket", true);
  closed.endpoint = "127.0.0.1:1";
  auto refused = NewS3Backend(kCtx, closed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("storage: check bucket \"b-bucket\": "))
      << refused.error().message();

  S3Config invalid = config("Not_A_Valid_Bucket", true);
  auto rejected = NewS3Backend(kCtx, invalid);
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(rejected.error().message().starts_with("storage: create bucket \"Not_A_Valid_Bucket\": status 400"))
      << rejected.error().message();
}

// s3rver answers ListMultipartUploads with NotImplemented, so the clean-up of unfinished
// uploads runs against a scripted store that pages its listing and records the aborts.
TEST(S3UnfinishedUploads, AbortsOnlyOldUploadsOfGeneratedKeysAcrossPages) {
  const std::string oldUUID = "0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70", newUUID = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  const std::string oldHash(64, 'c');
  auto upload = [](const std::string& key, const std::string& id, const std::string& initiated) {
    return "<Upload><Key>" + key + "</Key><UploadId>" + id + "</UploadId><Initiator><ID>x</ID></Initiator>" +
           "<Owner><ID>x</ID></Owner><StorageClass>STANDARD</StorageClass><Initiated>" + initiated +
           "</Initiated></Upload>";
  };
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                           R"(<ListMultipartUploadsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"
                           "<Bucket>files</Bucket>";
  const std::string firstPage = head + "<NextKeyMarker>" + newUUID +
                                "</NextKeyMarker><NextUploadIdMarker>u&amp;2</NextUploadIdMarker>" +
                                "<MaxUploads>3</MaxUploads><IsTruncated>true</IsTruncated>" +
                                upload(oldUUID, "u1", "2024-03-01T10:00:00.000Z") +  // old and generated: aborted
                                upload("photos/cat.jpg", "u9", "2024-03-01T10:00:00.000Z") +  // someone else's
                                upload(newUUID, "u&amp;2", "2099-01-01T00:00:00.000Z") +      // still under way
                                "</ListMultipartUploadsResult>";
  const std::string lastPage = head + "<IsTruncated>false</IsTruncated>" +
                               upload(oldHash, "u3", "2024-02-28T23:59:59Z") +
                               upload(std::string(64, 'd'), "u4", "yesterday") +  // unreadable time: left
                               "</ListMultipartUploadsResult>";

  std::mutex mu;
  std::vector<std::string> listed, aborted;
  bool failListing = false;
  http::Router router;
  auto root = router.Root();
  root.GET("/files", [&](http::ResponseWriter& w, http::Request& r) {
    std::lock_guard lock(mu);
    listed.push_back(r.Query("key-marker") + "|" + r.Query("upload-id-marker"));
    bool first = r.Query("key-marker").empty();
    bool authorized = r.HasQuery("uploads") && r.headers.Get("Authorization").starts_with("AWS4-HMAC-SHA256 ");
    w.WriteHeader(failListing ? 500 : authorized ? 200 : 403);
    (void)w.Write(failListing ? "<Error><Code>InternalError</Code></Error>" : first ? firstPage : lastPage);
  });
  root.Handle("DELETE", "/files/:key", [&](http::ResponseWriter& w, http::Request& r) {
    std::lock_guard lock(mu);
    aborted.push_back(r.Param("key") + "?" + r.Query("uploadId"));
    w.WriteHeader(204);
  });
  auto l = http::Listen("127.0.0.1:0");
  ASSERT_TRUE(l) << l.error().message();
  http::Server server(router, {.accessLog = false});
  std::thread serving([&server, fd = l->fd] { (void)server.Serve(fd); });

  S3Backend s3(S3Config{.endpoint = l->localAddr,
                        .region = "us-east-1",
                        .bucket = "files",
                        .accessKey = "a",
                        .secretKey = "s",
                        .useSSL = false,
                        .pathStyle = true,
                        .caFile = ""},
               false);
  auto n = s3.AbortUnfinishedUploads(kCtx, *ParseTime("2024-03-02T10:00:00Z"));
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(listed, (std::vector<std::string>{"|", newUUID + "|u&2"}));
  EXPECT_EQ(aborted, (std::vector<std::string>{oldUUID + "?u1", oldHash + "?u3"}));

  {
    std::lock_guard lock(mu);
    failListing = true;
  }
  auto failed = s3.AbortUnfinishedUploads(kCtx, Now());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "s3 list multipart uploads: status 500: InternalError");
  server.Shutdown();
  serving.join();
}

TEST(S3TLS, RoundTripOverTLSWithTheServersCertificate) {
  std::string skip;
  auto server = S3rver::Start(true, &skip);
  if (!server) GTEST_SKIP() << skip;
  S3Config cfg;
  cfg.endpoint = server->hostEndpoint();
  cfg.region = "eu-central-1";
  cfg.bucket = "tls-bucket";
  cfg.accessKey = S3rver::kAccessKey;
  cfg.secretKey = S3rver::kSecretKey;
  cfg.useSSL = true;
  auto untrusted = NewS3Backend(kCtx, cfg);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().message().starts_with("storage: check bucket \"tls-bucket\": SSL"))
      << untrusted.error().message();

  cfg.caFile = server->caFile();
  auto b = NewS3Backend(kCtx, cfg);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_TRUE((*b)->virtualHost());
  StringSource src("over TLS");
  ASSERT_TRUE((*b)->Save(kCtx, "secret", src));
  EXPECT_EQ(*ReadAll(**b, "secret"), "over TLS");
}

}  // namespace
}  // namespace tw::storage
