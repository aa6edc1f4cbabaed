// The resource service over a real, migrated database file, with its tag and template
// dependencies wrapped so that a test can make one of them fail like a locked database, and
// its long operations stopped by cancelling their context.
#include "resources/service.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tags/service.hpp"
#include "templates/service.hpp"
#include "testing/database.hpp"
#include "testing/temp_dir.hpp"

namespace tw::resources {
namespace {

// Each dependency call first asks `fail`; a true answer fails the call with db::ErrBusy.
struct FailSwitch {
  bool tagWrites = false, tagReads = false, templates = false;
};

const Context kCtx = Context::Background();

Error busy(const char* what) { return Errorf("%s: %w", what, Error(db::ErrBusy)); }

class FlakyTags final : public TagLinker {
 public:
  FlakyTags(tags::Service& real, const FailSwitch& fail) : real_(real), fail_(fail) {}
  Result<std::vector<std::string>> SetResourceTags(const std::string& id,
                                                   const std::vector<std::string>& names) override {
    if (fail_.tagWrites) return Unexpected(busy("set tags"));
    return real_.SetResourceTags(id, names);
  }
  Result<std::vector<std::string>> SetResourceTags(db::Tx& tx, const std::string& id,
                                                   const std::vector<std::string>& names) override {
    if (fail_.tagWrites) return Unexpected(busy("set tags"));
    return real_.SetResourceTags(tx, id, names);
  }
  Result<std::vector<std::string>> TagsForResource(const std::string& id) override {
    if (fail_.tagReads) return Unexpected(busy("read tags"));
    return real_.TagsForResource(id);
  }
  Result<std::map<std::string, std::vector<std::string>>> TagsForResources(
      const std::vector<std::string>& ids) override {
    if (fail_.tagReads) return Unexpected(busy("read tags"));
    return real_.TagsForResources(ids);
  }

 private:
  tags::Service& real_;
  const FailSwitch& fail_;
};

// No resource has attachments.
class NoAttachments final : public AttachmentHashes {
 public:
  Result<std::vector<std::string>> ContentHashesForResource(const std::string&) override {
    return std::vector<std::string>{};
  }
  Result<std::vector<std::string>> ContentHashesForResource(db::Executor&, const std::string&) override {
    return std::vector<std::string>{};
  }
};

class FlakyTemplates final : public TemplateSource {
 public:
  FlakyTemplates(templates::Service& real, const FailSwitch& fail) : real_(real), fail_(fail) {}
  Result<templates::Template> GetTemplate(const std::string& id) override {
    if (fail_.templates) return Unexpected(busy("read template"));
    return real_.Get(id);
  }
  Result<std::vector<templates::Template>> AllTemplates() override {
    if (fail_.templates) return Unexpected(busy("read templates"));
    return real_.List();
  }

 private:
  templates::Service& real_;
  const FailSwitch& fail_;
};

// The real tag and template services over one database, each behind its wrapper.
struct Deps {
  explicit Deps(db::Database& db, const FailSwitch& fail)
      : tagRepo(db),
        tagService(tagRepo),
        templateRepo(db),
        templateService(templateRepo),
        tags(tagService, fail),
        templates(templateService, fail),
        repo(db),
        service(
            repo, [](const std::string&) { return crypto::Encryptor::New(std::string(32, 'k')); }, tags, templates,
            attachments, [](const std::string&) { return std::string("dev"); }) {}
  tags::Repo tagRepo;
  tags::Service tagService;
  templates::Repo templateRepo;
  templates::Service templateService;
  FlakyTags tags;
  FlakyTemplates templates;
  NoAttachments attachments;
  Repo repo;
  Service service;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::MigratedDatabase(dir_);
    ASSERT_TRUE(db_);
    auto user =
        db_->QueryRow("INSERT INTO users (username, password_hash, display_name) VALUES ('u', 'x', 'u') RETURNING id");
    ASSERT_TRUE(user) << user.error().message();
    owner_ = user->String(0);
    deps_ = std::make_unique<Deps>(*db_, fail_);
    auto tpl = deps_->templateService.Create(templates::Template{
        .Name = "Note", .Fields = {templates::Field{.Key = "body", .Label = "Body", .Type = "text"}}});
    ASSERT_TRUE(tpl) << tpl.error().message();
    templateID_ = tpl->ID;
  }

  Service& service() { return deps_->service; }
  int64_t count(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    EXPECT_TRUE(row) << row.error().message();
    return row ? row->Int(0) : -1;
  }
  CreateInput note(const std::string& title, std::vector<std::string> tags) {
    return CreateInput{
        .Title = title, .TemplateID = templateID_, .TypeData = R"({"body":"b"})", .Tags = std::move(tags)};
  }

  testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
  FailSwitch fail_;
  std::unique_ptr<Deps> deps_;
  std::string owner_, templateID_;
};

// A dependency that fails like a locked database fails the write with that error, never
// with one that blames the client's input; the rows show what the failure left behind.
TEST_F(ServiceTest, DependencyFailureMidWrite) {
  auto existing = service().Create(owner_, note("old", {"a"}));
  ASSERT_TRUE(existing) << existing.error().message();
  const std::string id = existing->ID;

  struct Case {
    const char* name;
    FailSwitch fail;
    bool update;  // else a create of "new"
    // What the database holds afterwards.
    int64_t titledNew;  // resources titled "new"
    int64_t taggedB;    // resources tagged "b"
  };
  const Case cases[] = {
      // The template is read before anything is written.
      {"create, template lookup fails", {.templates = true}, false, 0, 0},
      {"update, template lookup fails", {.templates = true}, true, 0, 0},
      // Row, tags and stamp are one transaction: a failure after the row leaves nothing.
      {"create, tag write fails", {.tagWrites = true}, false, 0, 0},
      {"update, tag write fails", {.tagWrites = true}, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->Exec("DELETE FROM resources WHERE id != ?1", id));
    ASSERT_TRUE(db_->Exec("UPDATE resources SET title = 'old' WHERE id = ?1", id));
    fail_ = c.fail;
    Result<Resource> r =
        c.update
            ? service().Update(
                  id, auth::Caller{.userID = owner_},
                  UpdateInput{.Title = "new", .TypeData = R"({"body":"c"})", .Tags = std::vector<std::string>{"b"}})
            : service().Create(owner_, note("new", {"b"}));
    fail_ = {};
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), db::ErrBusy)) << r.error().message();
    EXPECT_FALSE(Is(r.error(), ErrInvalidTemplate));
    EXPECT_FALSE(Is(r.error(), ErrInvalidInput));
    EXPECT_EQ(count("SELECT count(*) FROM resources WHERE title = 'new'"), c.titledNew);
    EXPECT_EQ(count("SELECT count(*) FROM resources WHERE version_vector = '{\"dev\":1}'"), 1);
    auto tagged = service().List(kCtx, ListFilter{.Tags = {"b"}, .TagMode = "any"},
                                 auth::Caller{.userID = owner_, .admin = true});
    ASSERT_TRUE(tagged) << tagged.error().message();
    EXPECT_EQ(static_cast<int64_t>(tagged->size()), c.taggedB);
  }
}

TEST_F(ServiceTest, MissingTemplateIsTheClientsInvalidTemplate) {
  CreateInput in = note("n", {});
  in.TemplateID = "00000000-0000-4000-8000-00000000dead";
  auto r = service().Create(owner_, in);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrInvalidTemplate)) << r.error().message();
}

// Reading is still answered when only the tags cannot be read; the lookup is logged.
TEST_F(ServiceTest, UnreadableTagsLeaveReadsWithoutTags) {
  auto created = service().Create(owner_, note("n", {"a"}));
  ASSERT_TRUE(created) << created.error().message();
  fail_.tagReads = true;
  auto got = service().Get(created->ID, auth::Caller{.userID = owner_});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Tags, std::vector<std::string>{});
  auto list = service().List(kCtx, ListFilter{}, auth::Caller{.userID = owner_});
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Tags, std::vector<std::string>{});
}

// Records the paths it is given and cancels the request, as a client leaving while the
// first purged item's files are released.
class CancelOnRelease final : public FileReleaser {
 public:
  explicit CancelOnRelease(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  void ReleaseFiles(const std::vector<std::string>& paths) override {
    released.insert(released.end(), paths.begin(), paths.end());
    cancel_();
  }
  std::vector<std::string> released;

 private:
  std::function<void()> cancel_;
};

class CancelTest : public ServiceTest {
 protected:
  // One live resource, and three trashed ones, each with a stored file named after it.
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(service().Create(owner_, note("live ab", {})));
    for (const char* title : {"a", "b", "c"}) {
      auto r = service().Create(owner_, note(title, {}));
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_TRUE(
          db_->Exec("INSERT INTO attachments (resource_id, storage_path, original_name, size_bytes, "
                    "mime_type, uploaded_by) VALUES (?1, ?2, 'f', 1, 'text/plain', ?3)",
                    r->ID, std::string("file-") + title, owner_));
      ASSERT_TRUE(service().Delete(r->ID, owner()));
    }
  }
  auth::Caller owner() const { return auth::Caller{.userID = owner_}; }
  int64_t trashed() { return count("SELECT count(*) FROM resources WHERE deleted_at IS NOT NULL"); }
};

// The error of a failed result; nullopt on success.
template <class T>
std::optional<Error> failure(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

TEST_F(CancelTest, CancelledBeforeStartingDoesNothing) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  ListFilter shortQuery;
  shortQuery.Query = "b";  // matched row by row, the slowest kind of listing
  struct Case {
    const char* name;
    std::function<std::optional<Error>()> run;
  };
  const Case cases[] = {
      {"list", [&] { return failure(service().List(ctx, ListFilter{}, owner())); }},
      {"list with a short text query", [&] { return failure(service().List(ctx, shortQuery, owner())); }},
      {"search", [&] { return failure(service().Search(ctx, "a", owner())); }},
      {"empty the trash", [&] { return failure(service().EmptyTrash(ctx, owner())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Error> err = c.run();
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(*err, ErrCanceled)) << err->message();
  }
  EXPECT_EQ(trashed(), 3);
}

// What is purged before the client leaves stays purged, with its files released; the rest
// stays in the trash, whole.
TEST_F(CancelTest, EmptyingTheTrashStopsBetweenItems) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  CancelOnRelease releaser(cancel);
  service().SetFileReleaser(&releaser);
  auto emptied = service().EmptyTrash(ctx, owner());
  ASSERT_FALSE(emptied);
  EXPECT_TRUE(Is(emptied.error(), ErrCanceled)) << emptied.error().message();
  ASSERT_EQ(releaser.released.size(), 1u);
  EXPECT_EQ(trashed(), 2);
  EXPECT_EQ(count("SELECT count(*) FROM attachments"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM attachments WHERE storage_path = '" + releaser.released[0] + "'"), 0);

  // Not cancelled, the rest goes.
  auto rest = service().EmptyTrash(Context::Background(), owner());
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(*rest, 2);
  EXPECT_EQ(trashed(), 0);
  EXPECT_EQ(releaser.released.size(), 3u);
}

}  // namespace
}  // namespace tw::resources
