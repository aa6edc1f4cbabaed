#include "nodelink/service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/random.hpp"
#include "testing/coordinator.hpp"

namespace tw::nodelink {
namespace {

using namespace std::chrono_literals;

class MemoryLinks final : public LinkStore {
 public:
  Result<> Delete(const Context&) override {
    MutexLock lock(mu_);
    link_.reset();
    return Ok();
  }
  Result<Link> Get(const Context&) override {
    MutexLock lock(mu_);
    if (!link_) return Unexpected(ErrNotLinked);
    return *link_;
  }
  Result<> Save(const Context&, const Link& link) override {
    MutexLock lock(mu_);
    link_ = link;
    return Ok();
  }

 private:
  Mutex mu_;
  std::optional<Link> link_ GUARDED_BY(mu_);
};

std::shared_ptr<const Identity> newIdentity() { return Identity::FromSeed(RandomBytes(32).value()).value(); }

TEST(ServiceTest, WithoutALinkItStartsAndRefusesEveryOperation) {
  auto identity = newIdentity();
  Service s(std::make_shared<MemoryLinks>(), identity);
  auto ctx = Context::Background();
  ASSERT_TRUE(s.Start(ctx));
  auto status = s.Status(ctx);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->linked);
  EXPECT_EQ(status->fingerprint, identity->Fingerprint());
  EXPECT_EQ(LinkStatusJSON(*status),
            R"({"linked":false,"fingerprint":")" + identity->Fingerprint() + R"(","humanFingerprint":")" +
                status->humanFingerprint +
                R"(","connection":{"connected":false,"onlineDevices":[],"onlineContacts":[]}})");
  EXPECT_EQ(s.DeviceID(), "");
  EXPECT_EQ(s.STUNAddr(), "");
  EXPECT_TRUE(s.OnlineContacts().empty());
  auto outcome = [](const auto& r) -> Result<> {
    if (r) return Ok();
    return Unexpected(r.error());
  };
  std::vector<Result<>> results = {outcome(s.Devices(ctx)),
                                   s.Approve(ctx, "d"),
                                   s.Revoke(ctx, "d"),
                                   s.Forget(ctx, "d"),
                                   outcome(s.Contacts(ctx)),
                                   outcome(s.RequestContact(ctx, "bob")),
                                   s.AcceptContact(ctx, "c"),
                                   s.BlockContact(ctx, "c"),
                                   s.UnblockContact(ctx, "c"),
                                   s.RemoveContact(ctx, "c"),
                                   outcome(s.ContactDevices(ctx, "u")),
                                   s.SendEnvelope("d", "sync-offer", "{}")};
  for (size_t i = 0; i < results.size(); i++) {
    ASSERT_FALSE(results[i]) << i;
    EXPECT_TRUE(Is(results[i].error(), ErrNotLinked)) << i;
  }
}

TEST(ServiceTest, StartsFromTheStoredLinkAndDisconnects) {
  testing::RunningCoordinator coordinator;
  ASSERT_EQ(coordinator.AddUser("alice", "alice-password"), 0);
  auto ctx = Context::Background();
  auto identity = newIdentity();
  auto reg = Register(ctx, coordinator.url(), "alice", "alice-password", *identity, "laptop");
  ASSERT_TRUE(reg) << reg.error().message();
  auto links = std::make_shared<MemoryLinks>();
  ASSERT_TRUE(links->Save(ctx, {.coordinatorUrl = coordinator.url() + "/",
                                .deviceId = reg->deviceId,
                                .deviceName = "laptop",
                                .linkedAt = Now()}));

  Service s(links, identity);
  auto welcomes = std::make_shared<std::atomic<int>>(0);
  s.OnEnvelope([welcomes](const signal::Envelope& e) {
    if (e.type == "welcome") (*welcomes)++;
  });
  ASSERT_TRUE(s.Start(ctx));
  EXPECT_EQ(s.DeviceID(), reg->deviceId);
  EXPECT_EQ(s.STUNAddr(), "127.0.0.1:8081");
  for (int i = 0; i < 1500 && *welcomes == 0; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(welcomes->load(), 1);
  auto status = s.Status(ctx);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->linked);
  EXPECT_EQ(status->deviceName, "laptop");
  EXPECT_TRUE(status->connection.connected) << status->connection.lastError;
  auto devices = s.Devices(ctx);
  ASSERT_TRUE(devices) << devices.error().message();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_TRUE((*devices)[0].online);

  s.Disconnect();
  auto after = s.Devices(ctx);
  ASSERT_FALSE(after);
  EXPECT_TRUE(Is(after.error(), ErrNotLinked));
}

}  // namespace
}  // namespace tw::nodelink
