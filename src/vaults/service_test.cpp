// The vault rules over a real, migrated database file.
#include "vaults/service.hpp"

#include <gtest/gtest.h>

#include <map>

#include "testing/database.hpp"
#include "testing/temp_dir.hpp"

namespace tw::vaults {
namespace {

using std::chrono::milliseconds;

// Background context for the calls that take one; Create, Update and Adopt take none.
const Context kCtx = Context::Background();

// Uses per vault id, as the resource service would count them.
class CountedUsage final : public VaultUsage {
 public:
  // Answers the stored count for the id, 0 when none is stored; tests set a vault's use by writing
  // into the map before Delete or List.
  Result<int64_t> CountPasswordFieldsInVault(const Context&, const std::string& id) override {
    auto it = uses.find(id);
    return it == uses.end() ? 0 : it->second;
  }
  std::map<std::string, int64_t> uses;
};

class VaultServiceTest : public ::testing::Test {
 protected:
  // Each test gets a fresh migrated database in its own temporary directory; the migration must
  // leave exactly one vault, kept in default_.
  void SetUp() override {
    db_ = testing::MigratedDatabase(dir_);
    ASSERT_TRUE(db_);
    repo_ = std::make_unique<Repo>(*db_);
    service_ = std::make_unique<Service>(*repo_);
    service_->WithUsage(&usage_);
    auto list = service_->List(kCtx);
    ASSERT_TRUE(list && list->size() == 1);
    default_ = list->front();
  }
  Vault create(const std::string& name) {
    auto v = service_->Create(Vault{.Name = name});
    // A failure marks the test failed but returns an empty Vault, so the test goes on.
    EXPECT_TRUE(v) << v.error().message();
    return v.value_or(Vault{});
  }
  std::vector<std::string> listedNames() {
    std::vector<std::string> out;
    auto list = service_->List(kCtx);
    EXPECT_TRUE(list);
    for (const auto& v : list.value_or(std::vector<Vault>{})) out.push_back(v.Name);
    return out;
  }

  // Members are destroyed in reverse order: service_, then repo_, then db_, then dir_, each before
  // what it was built on.
  testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<Repo> repo_;
  std::unique_ptr<Service> service_;
  CountedUsage usage_;
  Vault default_;
};

TEST_F(VaultServiceTest, NamesAreTrimmedLabelsThatMayRepeat) {
  EXPECT_EQ(default_.Name, "默认");
  EXPECT_TRUE(default_.IsDefault);
  // Trimmed names may repeat; each create gets its own ID.
  Vault a = create("  工作 ");
  Vault b = create("工作");
  EXPECT_EQ(a.Name, "工作");
  EXPECT_NE(a.ID, b.ID);
  EXPECT_FALSE(a.IsDefault);
  // Spaces and tabs alone trim to empty, which is refused on Create and Update alike.
  EXPECT_TRUE(Is(service_->Create(Vault{.Name = " \t "}).error(), ErrNameRequired));
  EXPECT_TRUE(Is(service_->Update(Vault{.ID = a.ID, .Name = "  "}).error(), ErrNameRequired));

  // Update trims the description too and keeps CreatedAt.
  auto renamed = service_->Update(Vault{.ID = a.ID, .Name = "家", .Description = " d "});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->Description, "d");
  EXPECT_EQ(renamed->CreatedAt, a.CreatedAt);
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"默认", "家", "工作"}));
  EXPECT_TRUE(Is(service_->Update(Vault{.ID = "nope", .Name = "x"}).error(), ErrVaultNotFound));
}

TEST_F(VaultServiceTest, DeleteKeepsTheDefaultAndVaultsInUse) {
  Vault v = create("旧");
  EXPECT_TRUE(Is(service_->Delete(kCtx, default_.ID).error(), ErrDefaultVault));
  EXPECT_TRUE(Is(service_->Delete(kCtx, "nope").error(), ErrVaultNotFound));

  // A count of 2 marks the vault in use, and the error text ends with that count.
  usage_.uses[v.ID] = 2;
  auto inUse = service_->Delete(kCtx, v.ID);
  ASSERT_FALSE(inUse);
  EXPECT_TRUE(Is(inUse.error(), ErrVaultInUse));
  EXPECT_EQ(inUse.error().message(), "this vault still has passwords encrypted against it: 2 处仍在使用");

  // At 0 the delete goes through; afterwards Delete and Update answer not found and List leaves it
  // out.
  usage_.uses[v.ID] = 0;
  ASSERT_TRUE(service_->Delete(kCtx, v.ID));
  EXPECT_TRUE(Is(service_->Delete(kCtx, v.ID).error(), ErrVaultNotFound));
  EXPECT_TRUE(Is(service_->Update(Vault{.ID = v.ID, .Name = "x"}).error(), ErrVaultNotFound));
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"默认"}));

  // Passwords sealed against a vault deleted elsewhere must stay openable, so the vault is
  // listed, marked deleted, for as long as one uses it.
  usage_.uses[v.ID] = 1;
  // In use again, the deleted vault is listed second with DeletedAt set, and Snapshot holds both.
  auto list = service_->List(kCtx);
  ASSERT_TRUE(list && list->size() == 2);
  EXPECT_EQ((*list)[1].ID, v.ID);
  EXPECT_TRUE((*list)[1].DeletedAt);
  EXPECT_EQ(service_->Snapshot()->size(), 2u);
}

TEST_F(VaultServiceTest, AdoptMergesByIDWithTheLaterEditWinning) {
  Vault mine = create("mine");
  Time t0 = mine.UpdatedAt;
  const std::string peerID = "11111111-1111-4111-8111-111111111111";
  Vault peerDefault{.ID = peerID, .Name = " 默认 ", .IsDefault = true, .CreatedAt = t0, .UpdatedAt = t0};
  // Adopt succeeds overall while the blank-named entry is not stored; the peer's default arrives
  // trimmed and without the default flag.
  ASSERT_TRUE(service_->Adopt({peerDefault, Vault{.ID = "", .Name = "x"}, Vault{.ID = "blank", .Name = "  "}}));
  auto adopted = repo_->GetByID(peerID);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->Name, "默认");
  EXPECT_FALSE(adopted->IsDefault);  // two devices' default vaults stay two vaults
  EXPECT_TRUE(Is(repo_->GetByID("blank").error(), ErrVaultNotFound));

  struct Case {
    const char* name;
    Time updatedAt;
    bool deleted;
    const char* wantName;
    bool wantDeleted;
  };
  // Stored times carry as many fraction digits as needed: half a millisecond later must
  // win even though its text sorts before a time without a fraction.
  const Case cases[] = {
      {"older", t0 - milliseconds(1), true, "mine", false},
      {"same time", t0, true, "mine", false},
      {"later, deleted", t0 + std::chrono::microseconds(500), true, "renamed", true},
      {"later still, undeleted", t0 + milliseconds(2), false, "back", false},
  };
  // Cases act on one vault in order: 1 ms earlier and the same time lose; 500 µs later wins,
  // renaming and deleting; 2 ms later without DeletedAt undeletes it. Losing cases send the name
  // ignored, and every edit claims IsDefault, yet none leaves it set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string newName = c.wantName == std::string("mine") ? "ignored" : c.wantName;
    Vault edit{.ID = mine.ID, .Name = newName, .IsDefault = true, .CreatedAt = t0, .UpdatedAt = c.updatedAt};
    if (c.deleted) edit.DeletedAt = c.updatedAt;
    ASSERT_TRUE(service_->Adopt({edit}));
    auto got = repo_->GetByID(mine.ID);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Name, c.wantName);
    EXPECT_EQ(got->DeletedAt.has_value(), c.wantDeleted);
    EXPECT_FALSE(got->IsDefault);
  }
  // A peer never takes this machine's default flag away.
  Vault edit = default_;
  // An edit an hour later that clears the flag still leaves IsDefault set.
  edit.IsDefault = false;
  edit.UpdatedAt = default_.UpdatedAt + std::chrono::hours(1);
  ASSERT_TRUE(service_->Adopt({edit}));
  EXPECT_TRUE(repo_->GetByID(default_.ID)->IsDefault);
}

}  // namespace
}  // namespace tw::vaults
