/*
 * Checks that the spaces manager runs a link for each linked space, each with its own identity
 * kept under the space's folder, and that the per-space link store reads and writes the link
 * fields of a space's row. Each test starts from a freshly migrated database in a temporary
 * folder, with two linked rows inserted in SetUp.
 */
#include "spaces/manager.hpp"

#include <gtest/gtest.h>

#include "base/random.hpp"
#include "testing/database.hpp"

namespace tw::spaces {
namespace {

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test at once when the migrated database could not be made, before any row is
    // inserted.
    ASSERT_TRUE(db_);
    // "idle" lost its device; "work" points at a port where nothing listens.
    ASSERT_TRUE(
        db_->Exec("INSERT INTO spaces (id, name, kind, server_url, username, device_id, device_name) VALUES "
                  "('idle', 'Idle', 'linked', 'http://127.0.0.1:9', 'alice', '', ''), "
                  "('work', 'Work', 'linked', 'http://127.0.0.1:9/', 'bob', 'dev-2', 'laptop')"));
  }

  testing::TempDir dir_;
  // Declared after dir_ and before repo_, so member initialisation makes the folder, then the
  // database, then the objects that hold references to it.
  std::unique_ptr<db::Database> db_ = testing::MigratedDatabase(dir_);
  Repo repo_{*db_};
  Service svc_{repo_};
  // The machine-wide identity, made from 32 random bytes; the tests compare each space's own
  // fingerprint against it.
  std::shared_ptr<const nodelink::Identity> machine_ = nodelink::Identity::FromSeed(RandomBytes(32).value()).value();
};

TEST_F(ManagerTest, EverySpaceButTheLocalOneRunsALinkWithItsOwnIdentity) {
  auto ctx = Context::Background();
  Manager m(svc_, repo_, dir_.str(), nullptr, machine_);
  ASSERT_TRUE(m.Start(ctx));

  auto local = m.Link("local");
  ASSERT_FALSE(local);
  // The local space never gets a link, yet its device slot is still the machine's own fingerprint.
  EXPECT_TRUE(Is(local.error(), ErrNotRunning));
  EXPECT_EQ(m.DeviceSlot("local"), machine_->Fingerprint());

  auto idle = m.Link("idle");
  ASSERT_TRUE(idle);
  // A row with an empty device id still gets a link object, but that link reports itself as not
  // linked.
  EXPECT_FALSE((*idle)->Status(ctx).value().linked);

  auto work = m.Link("work");
  ASSERT_TRUE(work);
  auto status = (*work)->Status(ctx).value();
  EXPECT_TRUE(status.linked);
  // The URL must come back exactly as stored in the row, trailing slash included.
  EXPECT_EQ(status.coordinatorUrl, "http://127.0.0.1:9/");
  EXPECT_EQ(status.deviceId, "dev-2");
  EXPECT_EQ(status.deviceName, "laptop");
  // The space's identity is its own, kept in its folder, and names its device slot.
  auto own = nodelink::LoadOrCreateIdentity(dir_.str() + "/spaces/work/device_key").value();
  EXPECT_EQ(status.fingerprint, own->Fingerprint());
  EXPECT_NE(own->Fingerprint(), machine_->Fingerprint());
  EXPECT_EQ(m.DeviceSlot("work"), own->Fingerprint());

  m.Close();
  // After Close every lookup answers as if no link ran, and the device slot falls back to the
  // machine fingerprint.
  EXPECT_TRUE(Is(m.Link("work").error(), ErrNotRunning));
  EXPECT_EQ(m.DeviceSlot("work"), machine_->Fingerprint());
}

TEST_F(ManagerTest, TheLinkStoreKeepsTheLinkInTheSpaceRow) {
  auto ctx = Context::Background();
  auto store = LinkStoreFor(repo_, "work");
  auto link = store->Get(ctx);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->deviceId, "dev-2");

  ASSERT_TRUE(store->Delete(ctx));
  // Delete clears only the device fields: the row keeps its server URL, as the next two checks
  // show.
  EXPECT_TRUE(Is(store->Get(ctx).error(), nodelink::ErrNotLinked));
  auto row = repo_.Get("work").value();
  EXPECT_EQ(row.ServerURL, "http://127.0.0.1:9/");
  EXPECT_EQ(row.DeviceID, "");

  ASSERT_TRUE(store->Save(
      ctx, {.coordinatorUrl = "https://coord.example", .deviceId = "dev-3", .deviceName = "desk", .linkedAt = Now()}));
  link = store->Get(ctx);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->coordinatorUrl, "https://coord.example");
  EXPECT_EQ(link->deviceName, "desk");

  // The local space, and a space that does not exist, are never linked.
  EXPECT_TRUE(Is(LinkStoreFor(repo_, "local")->Get(ctx).error(), nodelink::ErrNotLinked));
  // A space without a row reads as unlinked, but saving to it fails with ErrNoSuchSpace, the error
  // Repo::SetLink gives when no row has the id.
  auto missing = LinkStoreFor(repo_, "nope");
  EXPECT_TRUE(Is(missing->Get(ctx).error(), nodelink::ErrNotLinked));
  EXPECT_TRUE(
      Is(missing->Save(ctx, {.coordinatorUrl = "x", .deviceId = "y", .deviceName = "z", .linkedAt = Now()}).error(),
         ErrNoSuchSpace));
}

}  // namespace
}  // namespace tw::spaces
