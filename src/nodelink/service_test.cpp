#include "nodelink/service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

// Envelopes one service's handler received, by type.
class Received {
 public:
  Connection::Handler Handler() {
    return [this](const signal::Envelope& e) {
      std::lock_guard l(mu_);
      got_.push_back(e);
      cv_.notify_all();
    };
  }
  // The latest envelope of `type` for which `match` holds, waiting up to 15 seconds.
  std::optional<signal::Envelope> Wait(const std::string& type,
                                       const std::function<bool(const signal::Envelope&)>& match = nullptr) {
    std::unique_lock l(mu_);
    std::optional<signal::Envelope> found;
    cv_.wait_for(l, 15s, [&] {
      for (const auto& e : got_) {
        if (e.type == type && (!match || match(e))) found = e;
      }
      return found.has_value();
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<signal::Envelope> got_;
};

// A linked service of its own account on `coordinator`, started.
struct Member {
  Member(testing::RunningCoordinator& coordinator, const std::string& name) : identity(newIdentity()) {
    auto ctx = Context::Background();
    EXPECT_EQ(coordinator.AddUser(name, name + "-password"), 0);
    auto reg = Register(ctx, coordinator.url(), name, name + "-password", *identity, name + "-laptop").value();
    EXPECT_TRUE(links->Save(
        ctx, {.coordinatorUrl = coordinator.url(), .deviceId = reg.deviceId, .deviceName = name, .linkedAt = Now()}));
    service = std::make_unique<Service>(links, identity);
    service->OnEnvelope(received.Handler());
    EXPECT_TRUE(service->Start(ctx));
  }

  std::shared_ptr<const Identity> identity;
  std::shared_ptr<MemoryLinks> links = std::make_shared<MemoryLinks>();
  Received received;  // outlives the service, whose destruction awaits its handlers
  std::unique_ptr<Service> service;
};

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

TEST(ServiceTest, ContactsOfTwoAccountsSeeEachOtherAndExchangeEnvelopes) {
  testing::RunningCoordinator coordinator;
  auto ctx = Context::Background();
  Member alice(coordinator, "alice");
  ASSERT_TRUE(alice.received.Wait("welcome"));
  auto bob = std::make_unique<Member>(coordinator, "bob");
  ASSERT_TRUE(bob->received.Wait("welcome"));

  // Not contacts yet: the server refuses to relay.
  ASSERT_TRUE(alice.service->SendEnvelope(bob->service->DeviceID(), "sync-offer", "{}"));
  auto refused = alice.received.Wait("error");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->error.empty());

  auto request = alice.service->RequestContact(ctx, "bob");
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->status, "pending");
  ASSERT_TRUE(bob->service->AcceptContact(ctx, request->id));
  const std::string bobUser = request->userId;
  auto online = alice.received.Wait("contact-online");
  ASSERT_TRUE(online);
  EXPECT_EQ(online->payload, R"({"userId":")" + bobUser + R"("})");
  EXPECT_TRUE(contains(alice.service->OnlineContacts(), bobUser));
  auto contacts = alice.service->Contacts(ctx);
  ASSERT_TRUE(contacts) << contacts.error().message();
  ASSERT_EQ(contacts->size(), 1u);
  EXPECT_EQ((*contacts)[0].status, "accepted");
  auto devices = alice.service->ContactDevices(ctx, bobUser);
  ASSERT_TRUE(devices) << devices.error().message();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].id, bob->service->DeviceID());
  EXPECT_EQ((*devices)[0].fingerprint, bob->identity->Fingerprint());

  ASSERT_TRUE(alice.service->SendEnvelope((*devices)[0].id, "sync-offer", R"({"candidates":["192.0.2.1:4000"]})"));
  auto offer = bob->received.Wait("sync-offer");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->from, alice.service->DeviceID());
  EXPECT_EQ(offer->payload, R"({"candidates":["192.0.2.1:4000"]})");
  ASSERT_TRUE(bob->service->SendEnvelope(offer->from, "sync-answer", R"({"candidates":[]})"));
  auto answer = alice.received.Wait("sync-answer");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->from, bob->service->DeviceID());

  // Bob's only device goes away: alice hears it and forgets him as online.
  bob.reset();
  ASSERT_TRUE(alice.received.Wait("contact-offline"));
  EXPECT_FALSE(contains(alice.service->OnlineContacts(), bobUser));
}

}  // namespace
}  // namespace tw::nodelink
