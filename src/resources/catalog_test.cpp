// Catalogue entries on the wire, and applying one device's catalogue to another, each a
// real database behind the real resource service.
#include "resources/catalog.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testing/sync_device.hpp"

namespace tw::resources {
namespace {

using testing::SyncDevice;

TEST(CatalogEntryJSON, WritesAndReadsBack) {
  auto at = ParseTime("2025-01-31T08:15:02.5Z");
  ASSERT_TRUE(at);
  struct Case {
    const char* name;
    CatalogEntry entry;
    const char* json;
  };
  const Case cases[] = {
      {"live, every member",
       {.ResourceID = "r1",
        .Title = "T <1>",
        .TemplateID = "t",
        .Tags = {"a", "b"},
        .IconResourceID = "i",
        .UpdatedAt = *at,
        .VersionVector = {{"b", 2}, {"a", 1}},
        .ContentHash = syncstate::ContentHash("\x0a\xff")},
       R"({"resourceId":"r1","title":"T \u003c1\u003e","templateId":"t","tags":["a","b"],"iconResourceId":"i",)"
       R"("updatedAt":"2025-01-31T08:15:02.5Z","versionVector":{"a":1,"b":2},"contentHash":"0aff"})"},
      {"tombstone: empty members left out",
       {.ResourceID = "r2", .Deleted = true, .UpdatedAt = *at, .VersionVector = {{"a", 3}}},
       R"({"resourceId":"r2","deleted":true,"updatedAt":"2025-01-31T08:15:02.5Z","versionVector":{"a":3}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToJSON(c.entry), c.json);
    auto back = ParseCatalogEntry(c.json);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(ToJSON(*back), c.json);
  }
  // Two entries through the array form keep their order; the second is still the tombstone.
  auto list = ParseCatalog(CatalogJSON({cases[0].entry, cases[1].entry}));
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[1].Deleted);
}

// Nulls for tags, icon and vector, an empty hash and an unknown member must all parse. Each bad
// case fails in one way: a non-object, a numeric id, a string for deleted, a non-string tag, an
// unparsable time, a string count, a non-hex hash and truncated text.
TEST(CatalogEntryJSON, ReadsNullsAndRefusesMalformedMembers) {
  auto lenient = ParseCatalogEntry(
      R"({"resourceId":"r","deleted":false,"tags":null,"iconResourceId":null,"versionVector":null,"contentHash":"","x":[1]})");
  ASSERT_TRUE(lenient) << lenient.error().message();
  EXPECT_FALSE(lenient->Deleted);
  EXPECT_TRUE(lenient->Tags.empty());
  EXPECT_FALSE(lenient->IconResourceID);
  EXPECT_TRUE(lenient->VersionVector.empty());

  for (const char* bad : {
           R"([])",
           R"({"resourceId":1})",
           R"({"resourceId":"r","deleted":"yes"})",
           R"({"resourceId":"r","tags":["a",2]})",
           R"({"resourceId":"r","updatedAt":"yesterday"})",
           R"({"resourceId":"r","versionVector":{"a":"1"}})",
           R"({"resourceId":"r","contentHash":"zz"})",
           R"({"resourceId":"r")",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseCatalogEntry(bad));
  }
}

// What the local device holds of one id.
struct Held {
  // trashed is set only when a row exists with deleted_at set; with no row at all, live, stub and
  // trashed all stay false.
  bool live = false, stub = false, trashed = false;
  std::string title, body, vector, deletedOn;
  std::string tombstone;  // its vector; "" when there is none
  std::vector<std::string> tags;
};

// Reads a's state straight from the database, taking the body from type_data's content member;
// tags come through the service and stay empty if GetFull fails.
Held held(SyncDevice& d, const std::string& id) {
  Held h;
  auto row = d.db().QueryRow(
      "SELECT deleted_at IS NULL, is_stub, title, COALESCE(json_extract(type_data, '$.content'), ''), "
      "version_vector, deleted_on FROM resources WHERE id = ?1",
      id);
  if (row) {
    h.live = row->Bool(0);
    h.trashed = !h.live;
    h.stub = row->Bool(1);
    h.title = row->String(2);
    h.body = row->String(3);
    h.vector = row->String(4);
    h.deletedOn = row->String(5);
    auto tags = d.service().GetFull(id);
    if (tags) h.tags = tags->Tags.value_or(std::vector<std::string>{});
  }
  // The tombstone is read independently of the row, so a trashed row and its tombstone both show.
  if (auto t = d.db().QueryRow("SELECT version_vector FROM tombstones WHERE resource_id = ?1", id)) {
    h.tombstone = t->String(0);
  }
  return h;
}

// Two devices of one account.
struct Pair {
  // A resource made on a and copied to b in full, as a first session leaves it.
  std::string shared(const std::string& title = "t", const std::string& body = "one") {
    // Create on a gives vector {A:1}. b applies a's catalogue, which makes a stub, then fetches
    // it, so both hold the full copy under {A:1}.
    auto r = a.Create(title, body, {"tag"});
    EXPECT_TRUE(r) << r.error().message();
    auto applied = b.ApplyFrom(a);
    EXPECT_TRUE(applied) << applied.error().message();
    auto fetched = b.FetchStubsFrom(a);
    EXPECT_TRUE(fetched) << fetched.error().message();
    return r ? r->ID : "";
  }
  ApplyResult apply(SyncDevice& to, SyncDevice& from) {
    // A failed apply is recorded as a test failure, and an empty result is returned so the case's
    // checks still run.
    auto r = to.ApplyFrom(from);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : ApplyResult{};
  }

  SyncDevice a{"A"}, b{"B"};
};

class ApplyTest : public ::testing::Test, public Pair {};

// The cases the catalogue's decision table names, each from a fresh pair of devices: what
// the local device (a) holds of the id after applying the peer's (b) catalogue.
TEST(ApplyCatalogTable, EachRow) {
  using Setup = std::function<std::string(SyncDevice & a, SyncDevice & b, Pair & t)>;
  struct Case {
    const char* name;
    Setup setup;  // returns the id
    std::function<void(const Held& h, const ApplyResult& r, SyncDevice& a)> check;
  };
  const Case cases[] = {
      {"same content under a newer vector: only the vector moves",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         std::string id = t.shared();
         // b's edit keeps title, body and tags, so its vector {A:1,B:1} dominates a's {A:1} with
         // an equal hash; only the vector is set and nothing counts as applied.
         EXPECT_TRUE(b.Edit(id, "t", "one", {"tag"}));
         return id;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_TRUE(h.live);
         EXPECT_FALSE(h.stub);
         EXPECT_EQ(h.vector, R"({"A":1,"B":1})");
         EXPECT_EQ(r.Applied, 0);
       }},
      {"newer vector, other content: a stub with the peer's metadata, local content kept",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         std::string id = t.shared();
         // Different content under a dominating vector: a gets b's title and tags as a stub, while
         // the body "one" stays because a stub update leaves type_data alone.
         EXPECT_TRUE(b.Edit(id, "t2", "two", {"new"}));
         return id;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_TRUE(h.stub);
         EXPECT_EQ(h.title, "t2");
         EXPECT_EQ(h.body, "one");
         EXPECT_EQ(h.vector, R"({"A":1,"B":1})");
         EXPECT_EQ(h.tags, std::vector<std::string>{"new"});
         EXPECT_EQ(r.Applied, 1);
       }},
      {"newer deletion: trashed, deleted on the peer, tombstone joined",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         std::string id = t.shared();
         // b's tombstone {A:1,B:1} dominates a's {A:1}: a's row is trashed with deleted_on set to
         // the peer, it keeps its own vector, and it gets the joined tombstone.
         EXPECT_TRUE(b.service().Delete(id, b.caller()));
         return id;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_TRUE(h.trashed);
         EXPECT_EQ(h.deletedOn, "B");
         EXPECT_EQ(h.vector, R"({"A":1})");
         EXPECT_EQ(h.tombstone, R"({"A":1,"B":1})");
         EXPECT_TRUE(r.Conflicts.empty());
       }},
      {"deletion concurrent with a local edit: a conflict, nothing deleted",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         std::string id = t.shared();
         EXPECT_TRUE(b.service().Delete(id, b.caller()));
         // a's edit gives {A:2}, which is concurrent with b's tombstone {A:1,B:1}: a conflict, so
         // no tombstone is written and the row stays live.
         EXPECT_TRUE(a.Edit(id, "t", "mine"));
         return id;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_TRUE(h.live);
         EXPECT_EQ(h.tombstone, "");
         EXPECT_EQ(r.Conflicts.size(), 1u);
       }},
      {"edits of both sides with different content: a conflict, nothing written",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         std::string id = t.shared();
         EXPECT_TRUE(b.Edit(id, "t", "theirs"));
         // {A:2} against {A:1,B:1} with different hashes is a conflict; a keeps its body and its
         // vector {A:2}.
         EXPECT_TRUE(a.Edit(id, "t", "mine"));
         return id;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_EQ(h.body, "mine");
         EXPECT_EQ(h.vector, R"({"A":2})");
         EXPECT_EQ(r.Conflicts.size(), 1u);
       }},
      {"edits of both sides to the same content: vectors joined",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         std::string id = t.shared();
         EXPECT_TRUE(b.Edit(id, "t", "same"));
         // Same concurrent vectors as above but with equal hashes, so they join by taking the
         // larger count per device: {A:2,B:1}.
         EXPECT_TRUE(a.Edit(id, "t", "same"));
         return id;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_FALSE(h.stub);
         EXPECT_EQ(h.vector, R"({"A":2,"B":1})");
         EXPECT_TRUE(r.Conflicts.empty());
       }},
      {"deleted here, restored unchanged on the peer: restored from the trash",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         std::string id = t.shared();
         // a's delete gives a tombstone {A:2}; b trashes the row from it, and b's restore then
         // gives {A:2,B:1}. That vector dominates a's tombstone with the same content, so a
         // restores from the trash and drops the tombstone.
         EXPECT_TRUE(a.service().Delete(id, a.caller()));
         t.apply(b, a);
         EXPECT_TRUE(b.service().Restore(id, b.caller()));
         return id;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_TRUE(h.live);
         EXPECT_FALSE(h.stub);
         EXPECT_EQ(h.body, "one");
         EXPECT_EQ(h.vector, R"({"A":2,"B":1})");
         EXPECT_EQ(h.tombstone, "");
         EXPECT_EQ(r.Applied, 0);
       }},
      {"deleted here, restored and edited on the peer: back as a stub",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         std::string id = t.shared();
         EXPECT_TRUE(a.service().Delete(id, a.caller()));
         t.apply(b, a);
         EXPECT_TRUE(b.service().Restore(id, b.caller()));
         // b's edit after the restore gives {A:2,B:2} with new content, so a's trashed row comes
         // back as a stub.
         EXPECT_TRUE(b.Edit(id, "t", "two"));
         return id;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_TRUE(h.live);
         EXPECT_TRUE(h.stub);
         EXPECT_EQ(h.vector, R"({"A":2,"B":2})");
         EXPECT_EQ(h.tombstone, "");
         EXPECT_EQ(r.Applied, 1);
       }},
      {"deleted here, edited concurrently on the peer: a conflict",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         std::string id = t.shared();
         EXPECT_TRUE(a.service().Delete(id, a.caller()));
         // a's tombstone {A:2} and b's edit {A:1,B:1} are concurrent, so the row stays trashed and
         // a conflict is reported.
         EXPECT_TRUE(b.Edit(id, "t", "two"));
         return id;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_TRUE(h.trashed);
         EXPECT_EQ(r.Conflicts.size(), 1u);
       }},
      {"deleted on both sides: the tombstones merge",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         std::string id = t.shared();
         EXPECT_TRUE(a.service().Delete(id, a.caller()));
         // Tombstones {A:2} and {A:1,B:1} are joined into {A:2,B:1} without a conflict.
         EXPECT_TRUE(b.service().Delete(id, b.caller()));
         return id;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_TRUE(h.trashed);
         EXPECT_EQ(h.tombstone, R"({"A":2,"B":1})");
         EXPECT_TRUE(r.Conflicts.empty());
       }},
      {"purged here, edited later on the peer: the tombstone gives way to a stub",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         std::string id = t.shared();
         EXPECT_TRUE(a.service().Delete(id, a.caller()));
         // The purge removes a's row but keeps the tombstone {A:2}; b's restored entry {A:2,B:1}
         // dominates it, so the tombstone is dropped and a stub with b's tags takes its place.
         EXPECT_TRUE(a.service().Purge(id, a.caller()));
         t.apply(b, a);
         EXPECT_TRUE(b.service().Restore(id, b.caller()));
         return id;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_TRUE(h.stub);
         EXPECT_EQ(h.tags, std::vector<std::string>{"tag"});
         EXPECT_EQ(h.tombstone, "");
         EXPECT_EQ(r.Applied, 1);
       }},
      // A stub holds none of the content, so equal hashes under concurrent vectors join
      // the vectors but leave it a stub, to be fetched like any other.
      {"a stub concurrent with an entry of equal hash stays a stub",
       [](SyncDevice& a, SyncDevice& b, Pair& t) {
         auto r = b.Create("t", "one");
         EXPECT_TRUE(r);
         SyncDevice c("C");
         EXPECT_TRUE(c.PullFrom(b, r->ID));       // {B:1}
         EXPECT_TRUE(b.Edit(r->ID, "t", "two"));  // {B:2}
         EXPECT_TRUE(b.Edit(r->ID, "t", "one"));  // {B:3}, the first content again
         t.apply(a, b);                           // a stub of {B:3}
         EXPECT_TRUE(c.Edit(r->ID, "t", "one"));  // {B:1,C:1}, the same content
         EXPECT_EQ(t.apply(a, c).Conflicts.size(), 0u);
         return r->ID;
       },
       [](const Held& h, const ApplyResult& r, SyncDevice&) {
         EXPECT_TRUE(h.stub);
         EXPECT_EQ(h.vector, R"({"B":3,"C":1})");
         EXPECT_TRUE(r.Conflicts.empty());
       }},
  };
  // Each case starts from a fresh pair, so no case sees another's rows; the check sees a after
  // applying b's catalogue.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair t;
    std::string id = c.setup(t.a, t.b, t);
    ApplyResult r = t.apply(t.a, t.b);
    c.check(held(t.a, id), r, t.a);
  }
}

// a's catalogue, holding a full copy, a stub and a tombstone, is applied to itself. Every entry
// equals what is held, so nothing is applied, reported or rewritten, and the listing is unchanged.
TEST_F(ApplyTest, OwnCatalogueChangesNothing) {
  std::string kept = shared();
  std::string gone = shared("x", "y");
  ASSERT_TRUE(a.service().Delete(gone, a.caller()));
  ASSERT_TRUE(b.Edit(kept, "t", "two"));
  apply(a, b);  // a now also holds a stub
  auto before = a.store().Catalog();
  ASSERT_TRUE(before) << before.error().message();
  ApplyResult r;
  ASSERT_TRUE(a.store().ApplyCatalog(a.owner(), a.slot(), *before, r));
  EXPECT_EQ(r.Applied, 0);
  EXPECT_TRUE(r.Conflicts.empty());
  EXPECT_TRUE(r.Skipped.empty());
  auto after = a.store().Catalog();
  ASSERT_TRUE(after);
  EXPECT_EQ(CatalogJSON(*after), CatalogJSON(*before));
}

// The entry with an empty id appears in neither Skipped nor Applied. The unknown template and the
// id taken by another space are skipped: the first writes no row, the second leaves its row as it
// was. Only n1 becomes a stub.
TEST_F(ApplyTest, SkipsWhatCannotBeAppliedHere) {
  ASSERT_TRUE(a.db().Exec("INSERT INTO spaces (id, name, kind) VALUES ('other', 'o', 'linked')"));
  auto elsewhere = a.service().Create(a.owner(), CreateInput{.ID = "",
                                                             .Title = "other",
                                                             .TemplateID = testing::kMarkdownTemplate,
                                                             .Description = "",
                                                             .Visibility = "",
                                                             .TypeData = R"({"content":"c"})",
                                                             .Tags = std::nullopt,
                                                             .IconResourceID = std::nullopt,
                                                             .SpaceID = "other"});
  ASSERT_TRUE(elsewhere) << elsewhere.error().message();
  auto entries = std::vector<CatalogEntry>{
      {.ResourceID = "", .Title = "no id", .TemplateID = testing::kMarkdownTemplate},
      {.ResourceID = "u1", .Title = "unknown template", .TemplateID = "made-on-the-peer", .VersionVector = {{"B", 1}}},
      {.ResourceID = elsewhere->ID,
       .Title = "same id, other space",
       .TemplateID = testing::kMarkdownTemplate,
       .VersionVector = {{"B", 9}}},
      {.ResourceID = "n1", .Title = "new", .TemplateID = testing::kMarkdownTemplate, .VersionVector = {{"B", 1}}},
  };
  ApplyResult r;
  ASSERT_TRUE(a.store().ApplyCatalog(a.owner(), "B", entries, r));
  EXPECT_EQ(r.Applied, 1);
  EXPECT_EQ(r.Skipped, (std::vector<std::string>{"u1", elsewhere->ID}));
  EXPECT_EQ(a.Count("SELECT count(*) FROM resources WHERE id = 'u1'"), 0);
  EXPECT_EQ(a.Count("SELECT count(*) FROM resources WHERE title = 'other' AND space_id = 'other'"), 1);
  EXPECT_EQ(a.Count("SELECT count(*) FROM resources WHERE id = 'n1' AND is_stub"), 1);
}

// Each entry is one transaction: an entry that fails part-way leaves nothing of itself,
// ends the walk, and keeps what the entries before it did.
TEST_F(ApplyTest, FailedEntryLeavesNothingAndEndsTheWalk) {
  // "first" is applied; "moved" then fails with ErrOtherSpace, its transaction rolls back so the
  // tombstone survives, and "never" is not reached; Applied counts only "first".
  ASSERT_TRUE(a.db().Exec("INSERT INTO spaces (id, name, kind) VALUES ('other', 'o', 'linked')"));
  // A tombstone here for an id whose trashed row moved to another space: giving way to a
  // stub drops the tombstone, then finds the id taken.
  ASSERT_TRUE(
      a.db().Exec("INSERT INTO resources (id, title, template_id, owner_id, space_id, deleted_at) "
                  "VALUES ('moved', 'm', ?1, ?2, 'other', now())",
                  testing::kMarkdownTemplate, a.owner()));
  ASSERT_TRUE(a.db().Exec("INSERT INTO tombstones (resource_id, version_vector) VALUES ('moved', '{\"A\":1}')"));
  auto entries = std::vector<CatalogEntry>{
      {.ResourceID = "first", .TemplateID = testing::kMarkdownTemplate, .VersionVector = {{"B", 1}}},
      {.ResourceID = "moved", .TemplateID = testing::kMarkdownTemplate, .VersionVector = {{"A", 1}, {"B", 1}}},
      {.ResourceID = "never", .TemplateID = testing::kMarkdownTemplate, .VersionVector = {{"B", 1}}},
  };
  ApplyResult r;
  auto applied = a.store().ApplyCatalog(a.owner(), "B", entries, r);
  ASSERT_FALSE(applied);
  EXPECT_TRUE(Is(applied.error(), ErrOtherSpace)) << applied.error().message();
  EXPECT_EQ(applied.error().message(), "resource exists in another space: moved");
  EXPECT_EQ(r.Applied, 1);
  EXPECT_EQ(a.Count("SELECT count(*) FROM tombstones WHERE resource_id = 'moved'"), 1);
  EXPECT_EQ(a.Count("SELECT count(*) FROM resources WHERE id IN ('first', 'never')"), 1);
}

// A store of another space sees none of a's resources: reads and settles give ErrNotFound, writing
// the copy gives ErrOtherSpace, and its presence map is empty.
TEST_F(ApplyTest, StoreKeepsToItsSpace) {
  std::string id = shared();
  ASSERT_TRUE(a.db().Exec("INSERT INTO spaces (id, name, kind) VALUES ('other', 'o', 'linked')"));
  SpaceStore other = a.service().InSpace("other");
  EXPECT_TRUE(Is(other.GetFull(id).error(), ErrNotFound));
  EXPECT_TRUE(Is(other.SettleConflict(id, {}).error(), ErrNotFound));
  EXPECT_TRUE(Is(other.ArchiveConflictVersion(ConflictVersion{.ResourceID = id}).error(), ErrNotFound));
  auto copy = a.store().GetFull(id);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(Is(other.PutFull(*copy, {}).error(), ErrOtherSpace));
  auto presence = a.store().Presence({id, "nope"});
  ASSERT_TRUE(presence);
  // Only the held id is listed, as "full"; the unknown id has no entry.
  EXPECT_EQ(*presence, (std::map<std::string, LocalPresence>{{id, "full"}}));
  EXPECT_TRUE(other.Presence({id})->empty());
}

// Settling makes the local copy win the next exchange on both sides; a stub cannot be
// settled, since stamping it would hash content it does not hold.
TEST_F(ApplyTest, SettledCopyWinsAndStubsRefuse) {
  // The edits give {A:2} and {A:1,B:1}, a conflict. Settling against b's vector gives {A:3,B:1},
  // which dominates b's copy, so b takes a stub of it and fetches the body "mine".
  std::string id = shared();
  ASSERT_TRUE(b.Edit(id, "t", "theirs"));
  ASSERT_TRUE(a.Edit(id, "t", "mine"));
  ASSERT_EQ(apply(a, b).Conflicts.size(), 1u);
  auto theirs = b.store().GetFull(id);
  ASSERT_TRUE(theirs);
  ASSERT_TRUE(a.store().ArchiveConflictVersion(
      ConflictVersion{.ResourceID = id, .Side = "remote", .FromDevice = "B", .Title = theirs->Title}));
  auto settled = a.store().SettleConflict(id, theirs->VersionVector);
  ASSERT_TRUE(settled) << settled.error().message();
  EXPECT_EQ(settled->VersionVector.JSON(), R"({"A":3,"B":1})");
  EXPECT_EQ(apply(b, a).Applied, 1);
  EXPECT_EQ(b.FetchStubsFrom(a).value_or(0), 1);
  EXPECT_EQ(held(b, id).body, "mine");
  auto versions = a.service().ConflictVersions(id);
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 1u);
  // The archived version is recorded under "local", the name this store's space is stored under.
  EXPECT_EQ((*versions)[0].SpaceID, "local");

  // b's newer edit turns a's copy into a stub again, and settling that stub must fail with
  // ErrStubOnly.
  ASSERT_TRUE(b.Edit(id, "t", "newer"));
  apply(a, b);
  ASSERT_TRUE(held(a, id).stub);
  auto refused = a.store().SettleConflict(id, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrStubOnly));
}

}  // namespace
}  // namespace tw::resources
