// The template service over a real, migrated database file.
#include "templates/service.hpp"

#include <gtest/gtest.h>

#include "testing/database.hpp"

namespace tw::templates {
namespace {

// Id of a template that the migrated database already holds; later tests rename it, refer to it
// and delete it.
constexpr const char* kBookmark = "00000000-0000-4000-9000-000000000001";

// Only key, label and type are set; Options stay empty, Required false and there is no reference.
Field field(std::string key, std::string label, std::string type) {
  return Field{.Key = std::move(key), .Label = std::move(label), .Type = std::move(type)};
}

// Sets an icon and leaves Enabled at its default of true, so the template passes every check
// except those on name and fields.
Template named(std::string name, std::vector<Field> fields) {
  return Template{.Name = std::move(name), .Icon = "📄", .Fields = std::move(fields)};
}

class TemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh migrated database, so the seeded templates are back for every test.
    db_ = testing::MigratedDatabase(dir_);
    ASSERT_TRUE(db_);
    repo_ = std::make_unique<Repo>(*db_);
    service_ = std::make_unique<Service>(*repo_);
  }

  int64_t count(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    EXPECT_TRUE(row) << row.error().message();
    // On a query failure it records a test failure and gives -1, which no expected count can
    // equal.
    return row ? row->Int(0) : -1;
  }

  // A resource of the template, owned by a fresh user; trashed when asked.
  void addResource(const std::string& templateID, bool trashed) {
    // The username comes from gen_random_uuid, so repeated calls never collide on a unique
    // username.
    auto user = db_->QueryRow(
        "INSERT INTO users (username, password_hash, display_name) VALUES (gen_random_uuid(), 'x', 'u') RETURNING id");
    ASSERT_TRUE(user) << user.error().message();
    auto r = db_->Exec("INSERT INTO resources (title, template_id, owner_id, deleted_at) VALUES ('r', ?1, ?2, ?3)",
                       templateID, user->String(0), trashed ? db::Arg(Now()) : db::Arg());
    ASSERT_TRUE(r) << r.error().message();
  }

  // dir_ is declared first, so it is destroyed last: members go in reverse order, service before
  // repo before database, and each holds a reference to the next.
  testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<Repo> repo_;
  std::unique_ptr<Service> service_;
};

TEST_F(TemplatesTest, ValidationStopsAtTheFirstFailureAndWritesNothing) {
  struct Case {
    std::string name;
    Template t;
    const Sentinel* kind;
    std::string message;
  };
  // Each case is tried through Create, CreateWithID and Update, and each must fail with the same
  // message.
  const Case cases[] = {
      {"blank name before empty fields", named(" \t ", {}), &ErrNameRequired, "template name is required"},
      {"no fields", named("T", {}), &ErrNoFields, "template must have at least one field"},
      {"blank key", named("T", {field("  ", "L", "text")}), &ErrFieldKeyLabel, "each field needs a key and a label"},
      {"blank label", named("T", {field("k", "\u3000", "text")}), &ErrFieldKeyLabel,
       "each field needs a key and a label"},
      {"keys equal once trimmed", named("T", {field("url", "A", "url"), field(" url", "B", "text")}),
       &ErrDuplicateFieldKey, "duplicate field key: url"},
      {"unknown type", named("T", {field("done", "Done", "checkbox")}), &ErrInvalidFieldType,
       "invalid field type: checkbox"},
      {"type is not trimmed", named("T", {field("k", "L", "text ")}), &ErrInvalidFieldType,
       "invalid field type: text "},
  };
  int64_t before = count("SELECT COUNT(*) FROM templates");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = service_->Create(c.t);
    ASSERT_FALSE(created);
    EXPECT_TRUE(Is(created.error(), *c.kind));
    EXPECT_EQ(created.error().message(), c.message);
    Template withID = c.t;
    // A fresh id, so CreateWithID gets past its id check and reaches validation.
    withID.ID = "11111111-2222-4333-8444-555555555555";
    auto again = service_->CreateWithID(withID);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), c.message);
    // An existing id, so a validation gap would have rewritten a real row rather than failed with
    // ErrNotFound.
    withID.ID = kBookmark;
    auto updated = service_->Update(withID);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message(), c.message);
  }
  // No case may leave a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates"), before);
}

TEST_F(TemplatesTest, EveryFieldTypeIsAcceptedAndStoredInOrder) {
  Template t = named("All types", {});
  for (std::string_view type : kFieldTypes)
    t.Fields.push_back(field(std::string(type) + "Key", "L", std::string(type)));
  // Index 6 in kFieldTypes order is the select field; its "<b>" item also exercises escaping on
  // the way in and out.
  t.Fields[6].Options = {"a", "<b>"};
  auto created = service_->Create(t);
  ASSERT_TRUE(created) << created.error().message();
  // 36 is the length of a generated UUID in text form.
  ASSERT_EQ(created->ID.size(), 36u);
  ASSERT_EQ(created->Fields.size(), 14u);
  for (size_t i = 0; i < created->Fields.size(); ++i) {
    EXPECT_EQ(created->Fields[i].SortOrder, static_cast<int64_t>(i));
    EXPECT_EQ(created->Fields[i].TemplateID, created->ID);
    EXPECT_FALSE(created->Fields[i].ID.empty());
  }
  auto got = service_->Get(created->ID);
  ASSERT_TRUE(got) << got.error().message();
  // Comparing the JSON of both checks every stored column, options included, after a full reload.
  EXPECT_EQ(ToJSON(*got), ToJSON(*created));
  EXPECT_EQ(got->FieldByType("select")->Key, "selectKey");
  EXPECT_EQ(got->FieldByType("secret")->Key, "secretKey");
  EXPECT_EQ(named("x", {}).FieldByType("secret"), nullptr);
  // Options without choices are stored as an empty array, never NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM template_fields WHERE options = '[]' AND template_id = '" + created->ID + "'"),
            13);
}

TEST_F(TemplatesTest, UpdateReplacesFieldsWithNewIdsInTheOrderSent) {
  auto created = service_->Create(named("Notes", {field("a", "A", "text"), field("b", "B", "markdown")}));
  ASSERT_TRUE(created) << created.error().message();
  Template next = *created;
  next.Name = "Notes 2";
  // The fields are reordered and one is added, to show that the stored order follows the list
  // sent.
  next.Fields = {field("b", "B", "markdown"), field("c", "C", "number"), field("a", "A", "text")};
  auto updated = service_->Update(next);
  ASSERT_TRUE(updated) << updated.error().message();
  auto got = service_->Get(created->ID);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Name, "Notes 2");
  EXPECT_EQ(got->CreatedAt, created->CreatedAt);
  EXPECT_GE(got->UpdatedAt, created->UpdatedAt);
  ASSERT_EQ(got->Fields.size(), 3u);
  const std::vector<std::string> keys = {"b", "c", "a"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got->Fields[i].Key, keys[i]);
    EXPECT_EQ(got->Fields[i].SortOrder, static_cast<int64_t>(i));
    // The ids read back are those Update returned, and none matches an id from before the update.
    EXPECT_EQ(got->Fields[i].ID, updated->Fields[i].ID);
    for (const Field& old : created->Fields) EXPECT_NE(got->Fields[i].ID, old.ID);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM template_fields WHERE template_id = '" + created->ID + "'"), 3);

  // An update of an unknown id must fail with ErrNotFound.
  next.ID = "no-such-template";
  auto missing = service_->Update(next);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotFound));
}

TEST_F(TemplatesTest, NamesAreUniqueExactly) {
  // A name that the seeded data already uses, so Create fails on the unique constraint.
  auto taken = service_->Create(named("书签", {field("k", "L", "text")}));
  ASSERT_FALSE(taken);
  EXPECT_TRUE(Is(taken.error(), ErrNameTaken));
  EXPECT_EQ(taken.error().message(), "template name already taken");

  // A trailing space and a case difference make distinct names, so both creates succeed.
  ASSERT_TRUE(service_->Create(named("Markdown ", {field("k", "L", "text")})));
  ASSERT_TRUE(service_->Create(named("markdown", {field("k", "L", "text")})));

  auto renamed = service_->Get(kBookmark);
  ASSERT_TRUE(renamed);
  // Renaming the seeded template to a name that another seeded template already uses exactly must
  // fail as taken.
  renamed->Name = "Markdown";
  auto update = service_->Update(*renamed);
  ASSERT_FALSE(update);
  EXPECT_TRUE(Is(update.error(), ErrNameTaken));
}

TEST_F(TemplatesTest, CreateWithIDKeepsTheIdAndNeedsOne) {
  // No id set, so the call fails with ErrIDRequired before any validation.
  auto empty = service_->CreateWithID(named("M", {field("k", "L", "text")}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "CreateWithID needs an id");

  Template t = named("M", {field("k", "L", "text")});
  t.ID = "0f0f0f0f-0000-5000-8000-000000000001";
  auto created = service_->CreateWithID(t);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, t.ID);
  EXPECT_TRUE(service_->Get(t.ID));
}

TEST_F(TemplatesTest, AFailedWriteLeavesNothingBehind) {
  Template t = named("Refs", {field("a", "A", "text"), field("ref", "Ref", "reference")});
  // A missing reference target breaks a foreign key during insertFields, after the template row
  // was already written.
  t.Fields[1].ReferenceTemplateID = "no-such-template";
  auto created = service_->Create(t);
  ASSERT_FALSE(created);
  EXPECT_TRUE(Is(created.error(), ErrBadReference));
  // No "Refs" row remains, so the template insert was rolled back along with the fields.
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates WHERE name = 'Refs'"), 0);

  auto good = service_->Create(named("Refs", {field("a", "A", "text")}));
  ASSERT_TRUE(good);
  Template next = *good;
  next.Fields = {field("b", "B", "text"), field("ref", "Ref", "reference")};
  next.Fields[1].ReferenceTemplateID = "no-such-template";
  // The update fails after its field delete; the reload must match the template as it was before.
  ASSERT_FALSE(service_->Update(next));
  auto kept = service_->Get(good->ID);
  ASSERT_TRUE(kept);
  EXPECT_EQ(ToJSON(*kept), ToJSON(*good));
}

TEST_F(TemplatesTest, DeleteRefusesWhileAnyResourceUsesTheTemplate) {
  // A live resource and a trashed one each block the delete.
  for (bool trashed : {false, true}) {
    SCOPED_TRACE(trashed ? "trashed resource" : "live resource");
    auto t = service_->Create(named(trashed ? "Trashed" : "Live", {field("k", "L", "text")}));
    ASSERT_TRUE(t);
    addResource(t->ID, trashed);
    auto d = service_->Delete(t->ID);
    ASSERT_FALSE(d);
    EXPECT_TRUE(Is(d.error(), ErrInUse));
    EXPECT_EQ(d.error().message(), "template is in use by existing resources");
    EXPECT_TRUE(service_->Get(t->ID));
  }

  // A built-in template without resources goes like any other, taking its fields and
  // the references to it.
  Template referring = named("Refers", {field("ref", "Ref", "reference")});
  // The new template refers to the seeded one, to show what happens to references when the target
  // is deleted.
  referring.Fields[0].ReferenceTemplateID = kBookmark;
  auto r = service_->Create(referring);
  ASSERT_TRUE(r) << r.error().message();
  // Succeeds because no resource uses the seeded template.
  ASSERT_TRUE(service_->Delete(kBookmark));
  auto gone = service_->Get(kBookmark);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(Is(gone.error(), ErrNotFound));
  // The seeded template's own fields are gone with it.
  EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM template_fields WHERE template_id = '") + kBookmark + "'"), 0);
  auto after = service_->Get(r->ID);
  ASSERT_TRUE(after);
  // The field that referred to it remains, with its reference now cleared.
  EXPECT_FALSE(after->Fields[0].ReferenceTemplateID);

  // A second delete finds no row.
  auto missing = service_->Delete(kBookmark);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotFound));
}

TEST_F(TemplatesTest, ListIsByNameWithFieldsInOrder) {
  auto list = service_->List();
  ASSERT_TRUE(list) << list.error().message();
  // The count of templates that the migrations seed.
  ASSERT_EQ(list->size(), 11u);
  // Strictly increasing, so names are unique and sorted.
  for (size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1].Name, (*list)[i].Name);
  for (const Template& t : *list) {
    SCOPED_TRACE(t.Name);
    ASSERT_FALSE(t.Fields.empty());
    for (size_t i = 0; i < t.Fields.size(); ++i) EXPECT_EQ(t.Fields[i].SortOrder, static_cast<int64_t>(i));
    auto one = service_->Get(t.ID);
    ASSERT_TRUE(one);
    // List and Get must agree field for field.
    EXPECT_EQ(ToJSON(*one), ToJSON(t));
  }
  const Template& mcp = *std::find_if(list->begin(), list->end(), [](const Template& t) { return t.Name == "MCP"; });
  // The options of a seeded field are read back in their stored order.
  EXPECT_EQ(mcp.Fields[0].Options, (StringList{"stdio", "http", "sse"}));

  // No seeded template has resources, so all of them can go; this checks List on an empty table.
  ASSERT_TRUE(db_->Exec("DELETE FROM templates"));
  auto none = service_->List();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

// In this table an error of "*" means any failure, with the message not checked.
TEST(StringListTest, ReadsWhatTheDatabaseHolds) {
  struct Case {
    std::string name;
    db::Value stored;
    StringList want;
    std::string error;
  };
  const Case cases[] = {
      {"null", nullptr, {}, ""},
      {"text", std::string(R"(["a", "b\u0026"])"), {"a", "b&"}, ""},
      {"bytes", db::Bytes{R"(["x"])"}, {"x"}, ""},
      {"json null", std::string("null"), {}, ""},
      {"integer", int64_t{5}, {}, "templates: unsupported Scan type int64 for StringList"},
      {"real", 1.5, {}, "templates: unsupported Scan type float64 for StringList"},
      {"not an array", std::string(R"({"a":1})"), {}, "*"},
      {"not strings", std::string("[1]"), {}, "*"},
      {"broken", std::string("[\"a\""), {}, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = StringListFromDB(c.stored);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      if (c.error != "*") {
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
  }
  EXPECT_EQ(StringListToDB({}), "[]");
  EXPECT_EQ(StringListToDB({"a", "<\">"}), R"(["a","\u003c\"\u003e"])");
}

}  // namespace
}  // namespace tw::templates
