// The registry, each user's installed modules and uploaded packages over a real, migrated
// database file.
#include "modules/packages.hpp"

#include <gtest/gtest.h>

#include "testing/database.hpp"

namespace tw::modules {
namespace {

using Json = nlohmann::ordered_json;
using IDs = std::vector<std::string>;

// A module file with one text field per template key.
std::string moduleFile(const std::string& id, const IDs& keys, const std::string& name = "菜谱") {
  // Every template is named "模板 <key>", so the same key in two modules gives clashing names, which
  // the renaming test relies on.
  Json templates = Json::array();
  for (const auto& k : keys) {
    templates.push_back({{"key", k},
                         {"name", "模板 " + k},
                         {"fields", Json::array({{{"key", "body"}, {"label", "内容"}, {"type", "text"}}})}});
  }
  return Json{{"format", 1}, {"id", id}, {"name", name}, {"templates", templates}}.dump();
}

// Builds the real object graph in dependency order over a migrated temporary database. The fixture
// owns every piece, so each one outlives Packages, as its constructor requires.
class PackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::MigratedDatabase(dir_);
    ASSERT_TRUE(db_);
    auto reg = Registry::New(Context::Background(), *db_);
    ASSERT_TRUE(reg) << reg.error().message();
    registry_ = std::move(*reg);
    templateRepo_ = std::make_unique<templates::Repo>(*db_);
    templates_ = std::make_unique<templates::Service>(*templateRepo_);
    store_ = std::make_unique<Store>(*db_, *registry_);
    packages_ = std::make_unique<Packages>(*db_, *registry_, *templates_, *store_);
    // Both callers are ordinary users. The administrator case builds its own Caller with the
    // second member set to true.
    alice_ = {user("alice"), false};
    bob_ = {user("bob"), false};
  }

  // Inserts a user and returns the generated id, or "" after a failed expectation.
  std::string user(const std::string& name) {
    auto row = db_->QueryRow(
        "INSERT INTO users (username, password_hash, display_name) VALUES (?1, 'x', ?1) RETURNING id", name);
    EXPECT_TRUE(row) << row.error().message();
    return row ? row->String(0) : "";
  }
  // Adds a resource that follows the template, which puts the template in use so that deletion
  // keeps it.
  void resourceOf(const std::string& templateID) {
    auto r = db_->Exec("INSERT INTO resources (title, template_id, owner_id) VALUES ('r', ?1, ?2)", templateID,
                       alice_.userID);
    ASSERT_TRUE(r) << r.error().message();
  }
  bool templateExists(const std::string& id) { return templates_->Get(id).has_value(); }

  testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<templates::Repo> templateRepo_;
  std::unique_ptr<templates::Service> templates_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Packages> packages_;
  auth::Caller alice_, bob_;
};

// Registry order puts the built-ins first and custom last. ForTemplate falls back to custom for
// unclaimed ids. Known drops unknown and repeated ids and answers in registry order ("it", "nope",
// "docs", "it" gives docs, it). Normalize keeps known ids and adds custom.
TEST_F(PackagesTest, RegistryOrderAndLookups) {
  IDs all = registry_->AllIDs();
  EXPECT_EQ(all, (IDs{"models3d", "bookmarks", "passwords", "docs", "files", "snippets", "ai", "it", "custom"}));
  EXPECT_EQ(registry_->ForTemplate("00000000-0000-4000-9000-000000000007"), "ai");
  EXPECT_EQ(registry_->ForTemplate("not-claimed"), "custom");
  EXPECT_EQ(registry_->Known({"it", "nope", "docs", "it"}), (IDs{"docs", "it"}));
  EXPECT_EQ(registry_->Normalize({"it", "nope"}), (IDs{"it", "custom"}));
  EXPECT_TRUE(registry_->Allows({"docs"}, "00000000-0000-4000-9000-000000000004"));
  EXPECT_FALSE(registry_->Allows({"docs"}, "00000000-0000-4000-9000-000000000001"));
}

// Without a saved row, Installed reports no choice and every module. Saving an empty choice still
// stores custom. A stored value of '{}' makes Installed fail rather than return a default.
TEST_F(PackagesTest, InstalledWithoutAndWithAChoice) {
  auto none = store_->Installed(alice_.userID);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->chosen);
  EXPECT_EQ(none->ids, registry_->AllIDs());

  auto saved = store_->Save(alice_.userID, {});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, IDs{"custom"});
  auto chosen = store_->Installed(alice_.userID);
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->chosen);
  EXPECT_EQ(chosen->ids, IDs{"custom"});

  ASSERT_TRUE(db_->Exec("UPDATE user_modules SET modules = '{}' WHERE user_id = ?1", alice_.userID));
  EXPECT_FALSE(store_->Installed(alice_.userID));
}

// Alice has saved a choice, so the upload inserts recipes before custom in her list. Building a
// new Registry from the same database shows that template ids and uploader survive a restart.
TEST_F(PackagesTest, UploadMakesTemplatesAndInstallsForAChooser) {
  ASSERT_TRUE(store_->Save(alice_.userID, {"docs"}));
  auto m = packages_->Upload(alice_, moduleFile("recipes", {"dish", "menu"}));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Source, "uploaded");
  EXPECT_EQ(m->TemplateIDs, (IDs{TemplateID("recipes", "dish"), TemplateID("recipes", "menu")}));
  EXPECT_EQ(registry_->ForTemplate(TemplateID("recipes", "menu")), "recipes");
  EXPECT_EQ(registry_->AllIDs().back(), "custom");
  EXPECT_TRUE(templateExists(TemplateID("recipes", "dish")));
  EXPECT_EQ(store_->Installed(alice_.userID)->ids, (IDs{"docs", "recipes", "custom"}));
  // Bob never chose: he sees every module and gets no row.
  EXPECT_FALSE(store_->Installed(bob_.userID)->chosen);

  // A reloaded registry (a restart) reads the same module back.
  auto again = Registry::New(Context::Background(), *db_);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Get("recipes")->TemplateIDs, m->TemplateIDs);
  EXPECT_EQ((*again)->Get("recipes")->UploadedBy, alice_.userID);
}

// Bob is refused as a non-owner. Alice's replacement keeps dish disabled, keeps menu because a
// resource follows it (now counted under custom), and drops old. Bob as administrator may replace
// the module, but UploadedBy stays Alice's.
TEST_F(PackagesTest, ReplacingIsForTheUploaderOrAnAdministrator) {
  ASSERT_TRUE(packages_->Upload(alice_, moduleFile("recipes", {"dish", "menu", "old"})));
  const std::string dish = TemplateID("recipes", "dish");
  auto t = templates_->Get(dish);
  ASSERT_TRUE(t);
  t->Enabled = false;
  ASSERT_TRUE(templates_->Update(*t));
  resourceOf(TemplateID("recipes", "menu"));

  auto refused = packages_->Upload(bob_, moduleFile("recipes", {"dish"}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrNotYours));

  auto replaced = packages_->Upload(alice_, moduleFile("recipes", {"dish"}, "新菜谱"));
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(replaced->Name, "新菜谱");
  EXPECT_FALSE(templates_->Get(dish)->Enabled);
  EXPECT_TRUE(templateExists(TemplateID("recipes", "menu")));  // in use, kept
  EXPECT_FALSE(templateExists(TemplateID("recipes", "old")));
  EXPECT_EQ(registry_->ForTemplate(TemplateID("recipes", "menu")), "custom");

  EXPECT_TRUE(packages_->Upload(auth::Caller{bob_.userID, true}, moduleFile("recipes", {"dish"})));
  EXPECT_EQ(registry_->Get("recipes")->UploadedBy, alice_.userID);
}

// All three modules share the name 菜谱, so the third template's second candidate clashes with the
// second's, and it falls through to the id prefix.
TEST_F(PackagesTest, ATakenTemplateNameGetsTheModuleNameThenTheID) {
  // The first template takes "模板 dish"; the second module's one becomes "模板 dish（菜谱）", the
  // third's cannot take that either and gets its id's start.
  ASSERT_TRUE(packages_->Upload(alice_, moduleFile("recipes", {"dish"})));
  ASSERT_TRUE(packages_->Upload(alice_, moduleFile("recipes-b", {"dish"})));
  ASSERT_TRUE(packages_->Upload(alice_, moduleFile("recipes-c", {"dish"})));
  EXPECT_EQ(templates_->Get(TemplateID("recipes-b", "dish"))->Name, "模板 dish（菜谱）");
  std::string c = TemplateID("recipes-c", "dish");
  EXPECT_EQ(templates_->Get(c)->Name, "模板 dish（" + c.substr(0, 8) + "）");
}

// Bob cannot remove Alice's module, and built-in, custom and unknown ids answer ErrNoSuchModule.
// Removal keeps the one template in use, deletes the other, unclaims the kept one and leaves
// nothing to export.
TEST_F(PackagesTest, RemoveKeepsTemplatesInUse) {
  ASSERT_TRUE(packages_->Upload(alice_, moduleFile("recipes", {"dish", "menu"})));
  resourceOf(TemplateID("recipes", "dish"));

  auto other = packages_->Remove(bob_, "recipes");
  ASSERT_FALSE(other);
  EXPECT_TRUE(Is(other.error(), ErrNotYours));
  for (const char* id : {"docs", "custom", "nope"}) {
    auto r = packages_->Remove(alice_, id);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrNoSuchModule)) << id;
  }

  auto kept = packages_->Remove(alice_, "recipes");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, 1);
  EXPECT_FALSE(registry_->Get("recipes"));
  EXPECT_EQ(registry_->ForTemplate(TemplateID("recipes", "dish")), "custom");
  EXPECT_FALSE(templateExists(TemplateID("recipes", "menu")));
  EXPECT_TRUE(Is(packages_->Export("recipes").error(), ErrNoSuchModule));
}

// The padded name comes back trimmed with members in file order, and the exported text parses
// again as a valid module file.
TEST_F(PackagesTest, ExportIsTheNormalisedFile) {
  ASSERT_TRUE(packages_->Upload(alice_, moduleFile("recipes", {"dish"}, " 菜谱 ")));
  auto file = packages_->Export("recipes");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->starts_with("{\n  \"format\": 1,\n  \"id\": \"recipes\",\n  \"name\": \"菜谱\""));
  auto reparsed = ParseManifest(*file);
  EXPECT_TRUE(reparsed) << *file;
}

}  // namespace
}  // namespace tw::modules
