/*
 * Calls Download twice against recorded responses. In the first, the client stops taking bytes
 * after the headers are out, and the test expects a 200 followed by an abort. In the second, the
 * backup fails before its first byte, and the test expects an ordinary 500 answer that carries the
 * error text.
 */
#include "backup/handlers.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/db.hpp"
#include "testing/recorder.hpp"
#include "testing/temp_dir.hpp"

namespace tw::backup {
namespace {

// A client that goes away once `limit` bytes have arrived.
class LeavingClient final : public testing::Recorder {
 public:
  explicit LeavingClient(size_t limit) : limit_(limit) {}
  Result<> Write(std::string_view b) override {
    if (body.size() + b.size() > limit_) return Unexpected(Error::New("client went away"));
    return Recorder::Write(b);
  }

 private:
  size_t limit_;
};

TEST(BackupDownload, FailuresBeforeAndAfterTheFirstByte) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "data");
  // One mebibyte of data makes the stream pass the client's 200000-byte limit.
  testing::WriteFile(dir / "data" / "big", std::string(1 << 20, 'b'));
  auto database = db::Connect((dir / "data" / "node.db").string());
  ASSERT_TRUE(database);
  Source src{.DataDir = (dir / "data").string(),
             .DB = database->get(),
             .UploadsDir = "",
             .EncryptionKey = "",
             .DeviceKeyPath = ""};
  Handlers h([&] { return src; });
  http::Request r;
  r.body = R"({"passphrase": "long enough passphrase"})";

  LeavingClient midway(200000);
  h.Download(midway, r);
  EXPECT_EQ(midway.status, 200);
  EXPECT_TRUE(midway.aborted);
  EXPECT_EQ(midway.headers.Get("Content-Type"), "application/octet-stream");

  // A data folder that does not exist makes Write fail before any byte is sent.
  src.DataDir = (dir / "missing").string();
  testing::Recorder early;
  h.Download(early, r);
  EXPECT_EQ(early.status, 500);
  EXPECT_FALSE(early.aborted);
  EXPECT_TRUE(early.body.find("备份失败: backup: temp dir: ") != std::string::npos) << early.body;
}

}  // namespace
}  // namespace tw::backup
