// The tag service over a real, migrated database file.
#include "tags/service.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/database.hpp"

namespace tw::tags {
namespace {

using Names = std::vector<std::string>;

// Each test gets a freshly migrated database in its own temporary directory, plus one user whose
// id is the owner of every resource the helpers create.
class TagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::MigratedDatabase(dir_);
    ASSERT_TRUE(db_);
    repo_ = std::make_unique<Repo>(*db_);
    service_ = std::make_unique<Service>(*repo_);
    auto user =
        db_->QueryRow("INSERT INTO users (username, password_hash, display_name) VALUES ('u', 'x', 'u') RETURNING id");
    ASSERT_TRUE(user) << user.error().message();
    owner_ = user->String(0);
  }

  // Returns an empty id after recording a failure, so the later steps still run and fail on their
  // own.
  std::string tag(const std::string& name, Names parents = {}, Names children = {}) {
    auto t = service_->Create(CreateInput{.Name = name, .ParentIDs = parents, .ChildIDs = children});
    EXPECT_TRUE(t) << t.error().message();
    return t ? t->ID : "";
  }
  std::string resource(const std::string& title, const Names& tagNames, bool trashed = false) {
    // The row is inserted directly because the tag service creates no resources; trashed sets
    // deleted_at.
    auto row = db_->QueryRow(
        "INSERT INTO resources (title, template_id, owner_id, deleted_at) "
        "VALUES (?1, '00000000-0000-4000-9000-000000000001', ?2, ?3) RETURNING id",
        title, owner_, trashed ? db::Arg(Now()) : db::Arg());
    EXPECT_TRUE(row) << row.error().message();
    std::string id = row ? row->String(0) : "";
    EXPECT_TRUE(service_->SetResourceTags(id, tagNames));
    return id;
  }
  ListResult list() {
    auto l = service_->List();
    EXPECT_TRUE(l) << l.error().message();
    return l ? *l : ListResult{};
  }
  // The pointer aims into l; calls such as byName(list(), name)->Field work because the temporary
  // lives until the end of the full expression.
  const Tag* byName(const ListResult& l, const std::string& name) {
    for (const Tag& t : l.Tags) {
      if (t.Name == name) return &t;
    }
    return nullptr;
  }
  Names parentsOf(const std::string& id) {
    Names out;
    for (const TagParent& p : list().Parents) {
      if (p.TagID == id) out.push_back(p.ParentID);
    }
    // Sorted so that comparisons do not depend on the order of the edge query.
    std::sort(out.begin(), out.end());
    return out;
  }
  int64_t countTags() { return list().Tags.size(); }

  testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<Repo> repo_;
  std::unique_ptr<Service> service_;
  std::string owner_;
};

TEST_F(TagsTest, TheHierarchyNeverGetsACycle) {
  // a > b > c, and x on its own.
  std::string a = tag("a"), b = tag("b", {a}), c = tag("c", {b}), x = tag("x");
  struct Update {
    std::string name, tagID, tagName;
    Names parents;
    bool refused;
  };
  // With a > b > c, each refused case makes a parent out of a itself or something below a; the
  // shortcut only adds a second path from c up to a.
  const Update updates[] = {
      {"own parent", a, "a", {a}, true},
      {"child as parent", a, "a", {b}, true},
      {"grandchild as parent", a, "a", {c}, true},
      {"one of several parents closes it", a, "a", {x, c}, true},
      {"a shortcut is no cycle", c, "c", {b, a}, false},
  };
  for (const Update& u : updates) {
    SCOPED_TRACE(u.name);
    size_t edges = list().Parents.size();
    auto r = service_->Update(u.tagID, UpdateInput{.Name = u.tagName, .ParentIDs = u.parents});
    if (!u.refused) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCycle));
    EXPECT_EQ(r.error().message(), "that would make a tag its own ancestor");
    // The cycle check runs before SetParents, so a refusal leaves the edge count unchanged.
    EXPECT_EQ(list().Parents.size(), edges);
  }

  struct Create {
    std::string name;
    Names parents, children;
  };
  // Parents {c} with child {a} would put the new tag both below c and above a; x as both parent
  // and child hits the equality check.
  const Create creates[] = {
      {"child is an ancestor of the parent", {c}, {a}},
      {"one tag as parent and child", {x}, {x}},
  };
  for (const Create& cr : creates) {
    SCOPED_TRACE(cr.name);
    int64_t before = countTags();
    auto r = service_->Create(CreateInput{.Name = "n", .ParentIDs = cr.parents, .ChildIDs = cr.children});
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCycle));
    // Insert comes after the cycle check, so no tag row is added.
    EXPECT_EQ(countTags(), before);
  }
}

TEST_F(TagsTest, CreateChecksNameAndParentsAndLinksBothWays) {
  std::string top = tag("top"), leaf = tag("leaf");
  struct Case {
    std::string name;
    CreateInput in;
    const Sentinel* kind;
  };
  // Each case fails on its first broken rule; the 100-parent case shows that the cap is inclusive,
  // since it passes the cap and fails at the lookup of "nope".
  const Case refused[] = {
      {"blank name", {.Name = " \n "}, &ErrNameRequired},
      {"unknown parent", {.Name = "n", .ParentIDs = {top, "nope"}}, &ErrParentNotFound},
      {"name taken once trimmed", {.Name = "  top "}, &ErrNameTaken},
      // At most 100 parents and 100 children: one past either is refused before any lookup.
      {"100 parents are looked up", {.Name = "n", .ParentIDs = Names(100, "nope")}, &ErrParentNotFound},
      {"101 parents", {.Name = "n", .ParentIDs = Names(101, top)}, &ErrTooManyLinks},
      {"101 children", {.Name = "n", .ChildIDs = Names(101, leaf)}, &ErrTooManyLinks},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = service_->Create(c.in);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), *c.kind)) << r.error().message();
    // The message must equal the sentinel's own text, not a wrapped one.
    EXPECT_EQ(r.error().message(), c.kind->text);
  }
  // A child id that names no tag fails the whole creation.
  ASSERT_FALSE(service_->Create(CreateInput{.Name = "orphan", .ChildIDs = {"nope"}}));
  // Insert had succeeded before AddParents failed, so the tag's absence shows that the transaction
  // was undone as a whole.
  EXPECT_EQ(byName(list(), "orphan"), nullptr);

  // The repeated parent collapses into one edge, and leaf is linked under the new tag from the
  // child side.
  auto mid =
      service_->Create(CreateInput{.Name = " mid ", .Description = "d", .ParentIDs = {top, top}, .ChildIDs = {leaf}});
  ASSERT_TRUE(mid) << mid.error().message();
  EXPECT_EQ(mid->Name, "mid");
  EXPECT_EQ(mid->Description, "d");
  EXPECT_EQ(mid->Color, "#6b7280");
  // Only Use stamps the last use, so a newly created tag has none.
  EXPECT_FALSE(mid->LastUsedAt);
  EXPECT_EQ(parentsOf(mid->ID), Names{top});
  EXPECT_EQ(parentsOf(leaf), Names{mid->ID});
  auto colored = service_->Create(CreateInput{.Name = "red", .Color = "#f00"});
  ASSERT_TRUE(colored);
  EXPECT_EQ(colored->Color, "#f00");
}

TEST_F(TagsTest, UpdateReplacesParentsAndKeepsChildren) {
  std::string p1 = tag("p1"), p2 = tag("p2"), t = tag("t", {p1}), child = tag("child", {t});

  auto moved = service_->Update(t, UpdateInput{.Name = " t ", .Description = "", .Color = "", .ParentIDs = {p2}});
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->Name, " t ");  // stored as sent
  EXPECT_EQ(moved->Color, "");
  EXPECT_EQ(parentsOf(t), Names{p2});

  // An UpdateInput without ParentIDs clears t's parents, while child keeps its edge to t.
  ASSERT_TRUE(service_->Update(t, UpdateInput{.Name = "t"}));
  EXPECT_TRUE(parentsOf(t).empty());
  EXPECT_EQ(parentsOf(child), Names{t});

  struct Case {
    std::string name, id;
    UpdateInput in;
    const Sentinel* kind;
  };
  const Case refused[] = {
      {"blank name", t, {.Name = "\t"}, &ErrNameRequired},
      {"unknown parent", t, {.Name = "t", .ParentIDs = {"nope"}}, &ErrParentNotFound},
      {"unknown tag", "nope", {.Name = "t"}, &ErrNotFound},
      {"name taken", t, {.Name = "p1"}, &ErrNameTaken},
      {"101 parents", t, {.Name = "t", .ParentIDs = Names(101, p1)}, &ErrTooManyLinks},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = service_->Update(c.id, c.in);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), *c.kind)) << r.error().message();
  }
}

TEST_F(TagsTest, CountsFollowTheHierarchyOncePerResource) {
  // a > b > c; d sits under both a and b.
  std::string a = tag("a"), b = tag("b", {a}), c = tag("c", {b}), d = tag("d", {a, b});
  tag("unused");
  resource("r1", {"c"});
  resource("r2", {"b", "c"});
  resource("r3", {"d"});
  resource("gone", {"c"}, /*trashed=*/true);

  ListResult l = list();
  Names order;
  for (const Tag& t : l.Tags) order.push_back(t.Name);
  EXPECT_EQ(order, (Names{"a", "b", "c", "d", "unused"}));
  // a counts r1, r2, r3 and the trashed gone, because the counting query ignores deleted_at; b
  // counts the same four, r3 through d; c counts r1, r2 and gone; d counts only r3.
  const std::map<std::string, int64_t> want = {{"a", 4}, {"b", 4}, {"c", 3}, {"d", 1}, {"unused", 0}};
  for (const auto& [name, n] : want) EXPECT_EQ(byName(l, name)->ResourceCount, n) << name;
  // There are four edges: b under a, c under b, and d under both a and b.
  EXPECT_EQ(l.Parents.size(), 4u);
  EXPECT_EQ(parentsOf(d), (Names{std::min(a, b), std::max(a, b)}));
}

TEST_F(TagsTest, SetResourceTagsByName) {
  std::string r = resource("r", {});
  // The two spellings of x fold into one and the empty name is dropped, which leaves three tags,
  // answered by name.
  auto set = service_->SetResourceTags(r, {"x", "  x ", "", "b", "a"});
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(*set, (Names{"a", "b", "x"}));
  ListResult l = list();
  ASSERT_EQ(l.Tags.size(), 3u);
  EXPECT_TRUE(byName(l, "x")->LastUsedAt);
  // A tag made by Use gets the stored default colour, the same one that Create applies.
  EXPECT_EQ(byName(l, "x")->Color, "#6b7280");

  // An existing tag is reused and its last use stamped.
  std::string y = tag("y");
  EXPECT_FALSE(byName(list(), "y")->LastUsedAt);
  set = service_->SetResourceTags(r, {"y"});
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, Names{"y"});
  EXPECT_TRUE(byName(list(), "y")->LastUsedAt);
  // The tags are a, b, x and y: reusing y adds no row.
  EXPECT_EQ(countTags(), 4);

  std::string other = resource("other", {"b"});
  std::string bare = resource("bare", {});
  auto many = service_->TagsForResources({r, other, bare, "nope"});
  ASSERT_TRUE(many) << many.error().message();
  // bare has no tags and "nope" is no resource, so neither appears.
  EXPECT_EQ(*many, (std::map<std::string, Names>{{r, {"y"}}, {other, {"b"}}}));
  auto none = service_->TagsForResources({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  set = service_->SetResourceTags(r, {});
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->empty());
  // Linking to a missing resource fails, and z, which Use created in the same transaction, goes
  // with it.
  EXPECT_FALSE(service_->SetResourceTags("no-such-resource", {"z"}));
  EXPECT_EQ(byName(list(), "z"), nullptr);  // rolled back with the failed link
}

TEST_F(TagsTest, DeleteTakesTheTagOffEverything) {
  std::string a = tag("a"), b = tag("b", {a});
  std::string r = resource("r", {"a", "b"});
  // Repo::Delete removes only the tags row, yet the test shows that the link to r and b's edge to
  // a disappear too.
  ASSERT_TRUE(service_->Delete(a));
  auto left = service_->TagsForResource(r);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, Names{"b"});
  EXPECT_TRUE(parentsOf(b).empty());
  auto again = service_->Delete(a);
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrNotFound));
  EXPECT_EQ(again.error().message(), "tag not found");
}

}  // namespace
}  // namespace tw::tags
