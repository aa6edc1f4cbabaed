// The schema a new database ends with is the node's file format: its columns, keys and
// indexes are pinned here, and its cascades, restrictions and search triggers are
// exercised through real rows.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "db/db.hpp"
#include "db/migrate.hpp"
#include "testing/temp_dir.hpp"

namespace tw::db {
namespace {

// Used as template_id in inserts that never create these templates. Since resources.template_id is
// a restricting foreign key, those inserts depend on Migrate having left templates with these ids.
constexpr const char* kBookmark = "00000000-0000-4000-9000-000000000001";
constexpr const char* kITAsset = "00000000-0000-4000-9000-000000000002";

// Each test gets its own database file in a fresh temporary directory, opened with Connect and
// brought to the latest schema by Migrate, so tests share no rows.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Connect((dir_ / "node.db").string());
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    // A failed ASSERT in SetUp stops the test before its body runs, so no test body sees a
    // database that did not migrate.
    auto r = Migrate(*db_);
    ASSERT_TRUE(r) << r.error().message();
  }

  // Runs a multi-statement script; on failure the message carries the script so the failing
  // statement can be found.
  void exec(const std::string& sql) {
    auto r = db_->ExecScript(sql);
    ASSERT_TRUE(r) << r.error().message() << "\n" << sql;
  }
  // Throws instead of asserting because gtest ASSERT macros only work in functions returning void;
  // the exception still fails the test. Returns the first column of the first row as an integer.
  int64_t count(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    if (!row) throw std::runtime_error(row.error().message() + " in " + sql);
    return row->Int(0);
  }
  // First column of every row, read as text, in the order the query returns them.
  std::vector<std::string> strings(const std::string& sql) {
    auto rows = db_->Query(sql);
    if (!rows) throw std::runtime_error(rows.error().message() + " in " + sql);
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(r.String(0));
    return out;
  }
  // Titles of the resources whose index row matches q as one phrase.
  std::vector<std::string> search(const std::string& q) {
    // Wrapping the input in double quotes makes the full-text query one phrase, and each embedded
    // quote is doubled, so the input a"b becomes "a""b". Spaces and operator words inside q are
    // then matched as text.
    std::string phrase = "\"";
    for (char c : q) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += "\"";
    // Hits in the full-text index are joined back to resources through rowid, and titles are
    // sorted so expected lists compare regardless of index order.
    auto rows = db_->Query(
        "SELECT r.title FROM resources r WHERE r.rowid IN"
        " (SELECT rowid FROM resources_search WHERE resources_search MATCH ?1) ORDER BY r.title",
        phrase);
    if (!rows) throw std::runtime_error(rows.error().message());
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(r.String(0));
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
};

using Titles = std::vector<std::string>;

// Pins the migrated schema table by table; any added, dropped or altered column, foreign key or
// index makes one of the comparisons fail.
TEST_F(Schema, ColumnsKeysAndIndexesAreTheFileFormat) {
  // Each entry lists a table's columns in order as name, declared type, not-null flag, default or
  // - for none, and position in the primary key with 0 for columns outside it; resource_favorites,
  // for example, has the two-column key user_id, resource_id.
  const std::map<std::string, std::string> columns = {
      {"users",
       "id:TEXT:1:gen_random_uuid():1 username:TEXT:1:-:0 password_hash:TEXT:1:-:0 display_name:TEXT:1:-:0 "
       "role:TEXT:1:'user':0 created_at:DATETIME:1:now():0 updated_at:DATETIME:1:now():0 upstream_id:TEXT:0:-:0 "
       "must_change_password:BOOLEAN:1:FALSE:0"},
      {"server_settings", "key:TEXT:1:-:1 value:TEXT:1:-:0 updated_at:DATETIME:1:now():0"},
      {"api_keys",
       "id:TEXT:1:gen_random_uuid():1 user_id:TEXT:1:-:0 name:TEXT:1:-:0 prefix:TEXT:1:-:0 token_hash:TEXT:1:-:0 "
       "modules:TEXT:1:'[]':0 access:TEXT:1:'read':0 created_at:DATETIME:1:now():0 last_used_at:DATETIME:0:-:0 "
       "expires_at:DATETIME:0:-:0 revoked_at:DATETIME:0:-:0"},
      {"templates",
       "id:TEXT:1:gen_random_uuid():1 name:TEXT:1:-:0 description:TEXT:1:'':0 icon:TEXT:1:'📄':0 "
       "allows_attachments:BOOLEAN:1:FALSE:0 enabled:BOOLEAN:1:TRUE:0 icon_resource_id:TEXT:0:-:0 "
       "created_at:DATETIME:1:now():0 updated_at:DATETIME:1:now():0"},
      {"template_fields",
       "id:TEXT:1:gen_random_uuid():1 template_id:TEXT:1:-:0 key:TEXT:1:-:0 label:TEXT:1:-:0 field_type:TEXT:1:-:0 "
       "options:TEXT:1:'[]':0 required:BOOLEAN:1:FALSE:0 sort_order:INTEGER:1:0:0 reference_template_id:TEXT:0:-:0"},
      {"resources",
       "id:TEXT:1:gen_random_uuid():1 title:TEXT:1:-:0 template_id:TEXT:1:-:0 description:TEXT:1:'':0 "
       "type_data:TEXT:1:'{}':0 owner_id:TEXT:1:-:0 visibility:TEXT:1:'private':0 icon_resource_id:TEXT:0:-:0 "
       "created_at:DATETIME:1:now():0 updated_at:DATETIME:1:now():0 version_vector:TEXT:1:'{}':0 "
       "content_hash:BLOB:0:-:0 is_stub:BOOLEAN:1:FALSE:0 space_id:TEXT:1:'local':0 deleted_at:DATETIME:0:-:0 "
       "deleted_on:TEXT:1:'':0"},
      {"tombstones",
       "resource_id:TEXT:1:-:1 version_vector:TEXT:1:-:0 deleted_at:DATETIME:1:now():0 space_id:TEXT:1:'local':0"},
      {"resource_conflict_versions",
       "id:TEXT:1:gen_random_uuid():1 resource_id:TEXT:1:-:0 space_id:TEXT:1:'local':0 side:TEXT:1:-:0 "
       "from_device:TEXT:1:'':0 title:TEXT:1:-:0 description:TEXT:1:'':0 type_data:TEXT:1:'{}':0 tags:TEXT:1:'[]':0 "
       "attachments:INTEGER:1:0:0 content_hash:BLOB:0:-:0 version_vector:TEXT:1:'{}':0 archived_at:DATETIME:1:now():0"},
      {"password_history",
       "id:TEXT:1:gen_random_uuid():1 resource_id:TEXT:1:-:0 field_key:TEXT:1:-:0 envelope:TEXT:1:-:0 "
       "replaced_at:DATETIME:1:now():0"},
      {"resource_favorites", "user_id:TEXT:1:-:1 resource_id:TEXT:1:-:2 created_at:DATETIME:1:now():0"},
      {"resource_views", "user_id:TEXT:1:-:1 resource_id:TEXT:1:-:2 viewed_at:DATETIME:1:now():0"},
      {"tags",
       "id:TEXT:1:gen_random_uuid():1 name:TEXT:1:-:0 description:TEXT:1:'':0 color:TEXT:1:'#6b7280':0 "
       "last_used_at:DATETIME:0:-:0"},
      {"tag_parents", "tag_id:TEXT:1:-:1 parent_id:TEXT:1:-:2"},
      {"resource_tags", "resource_id:TEXT:1:-:1 tag_id:TEXT:1:-:2"},
      {"attachments",
       "id:TEXT:1:gen_random_uuid():1 resource_id:TEXT:1:-:0 storage_path:TEXT:1:-:0 original_name:TEXT:1:-:0 "
       "size_bytes:INTEGER:1:-:0 mime_type:TEXT:1:-:0 field_key:TEXT:0:-:0 uploaded_by:TEXT:1:-:0 "
       "uploaded_at:DATETIME:1:now():0 content_hash:BLOB:0:-:0"},
      {"nav_items",
       "id:TEXT:1:gen_random_uuid():1 kind:TEXT:1:-:0 label:TEXT:1:-:0 template_id:TEXT:0:-:0 "
       "default_template_id:TEXT:0:-:0 tag_mode:TEXT:1:'any':0 color:TEXT:0:-:0 sort_order:INTEGER:1:0:0 "
       "created_at:DATETIME:1:now():0 updated_at:DATETIME:1:now():0"},
      {"nav_item_groups", "nav_item_id:TEXT:1:-:1 group_id:TEXT:1:-:2 sort_order:INTEGER:1:0:0"},
      {"nav_item_tags", "nav_item_id:TEXT:1:-:1 tag_id:TEXT:1:-:2"},
      {"file_format_icons",
       "id:TEXT:1:gen_random_uuid():1 extension:TEXT:1:-:0 format_name:TEXT:1:-:0 description:TEXT:1:'':0 "
       "icon_resource_id:TEXT:1:-:0 created_at:DATETIME:1:now():0 updated_at:DATETIME:1:now():0"},
      {"password_vaults",
       "id:TEXT:1:gen_random_uuid():1 name:TEXT:1:-:0 description:TEXT:1:'':0 is_default:BOOLEAN:1:FALSE:0 "
       "created_at:DATETIME:1:now():0 updated_at:DATETIME:1:now():0 deleted_at:DATETIME:0:-:0"},
      {"spaces",
       "id:TEXT:1:-:1 name:TEXT:1:-:0 kind:TEXT:1:-:0 server_url:TEXT:1:'':0 username:TEXT:1:'':0 "
       "device_id:TEXT:1:'':0 device_name:TEXT:1:'':0 password:TEXT:1:'':0 uses_machine_key:BOOLEAN:1:0:0 "
       "is_default:BOOLEAN:1:0:0 sort_order:INTEGER:1:0:0 created_at:DATETIME:1:now():0"},
      {"conversations",
       "id:TEXT:1:gen_random_uuid():1 space_id:TEXT:1:-:0 contact_user_id:TEXT:1:-:0 contact_username:TEXT:1:-:0 "
       "contact_display_name:TEXT:1:'':0 owner_id:TEXT:1:-:0 last_message_at:DATETIME:0:-:0 "
       "created_at:DATETIME:1:now():0 updated_at:DATETIME:1:now():0"},
      {"messages",
       "id:TEXT:1:-:1 conversation_id:TEXT:1:-:0 direction:TEXT:1:-:0 body:TEXT:1:'':0 resource_id:TEXT:0:-:0 "
       "resource_title:TEXT:1:'':0 state:TEXT:1:-:0 error:TEXT:1:'':0 attempts:INTEGER:1:0:0 sent_at:DATETIME:1:-:0 "
       "settled_at:DATETIME:0:-:0 read_at:DATETIME:0:-:0 created_at:DATETIME:1:now():0"},
      {"resource_grants",
       "space_id:TEXT:1:-:0 contact_user_id:TEXT:1:-:1 resource_id:TEXT:1:-:2 message_id:TEXT:1:-:3 "
       "created_at:DATETIME:1:now():0"},
      {"user_modules", "user_id:TEXT:1:-:1 modules:TEXT:1:'[]':0 updated_at:DATETIME:1:now():0"},
      {"module_packages",
       "id:TEXT:1:-:1 manifest:TEXT:1:-:0 uploaded_by:TEXT:0:-:0 created_at:DATETIME:1:now():0 "
       "updated_at:DATETIME:1:now():0"},
      {"schema_migrations", "version:uint64:0:-:0 dirty:bool:0:-:0"},
  };
  std::map<std::string, std::string> got;
  // Every ordinary table except SQLite's own and the full-text index resources_search together
  // with the shadow tables stored under its name.
  for (const auto& table : strings("SELECT name FROM sqlite_schema WHERE type = 'table'"
                                   " AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'resources_search%'")) {
    got[table] =
        strings(Sprintf("SELECT group_concat(name || ':' || type || ':' || \"notnull\" || ':' ||"
                        " coalesce(dflt_value, '-') || ':' || pk, ' ') FROM pragma_table_xinfo('%s')",
                        table))[0];
  }
  // Comparing whole maps reports missing tables and differing column lists together.
  EXPECT_EQ(got, columns);

  EXPECT_EQ(strings("SELECT group_concat(k, ', ') FROM (SELECT m.name || '.' || f.\"from\" || '->' ||"
                    " f.\"table\" || '.' || f.\"to\" || ' ' || f.on_delete AS k FROM sqlite_schema m,"
                    " pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY 1)")[0],
            "api_keys.user_id->users.id CASCADE, attachments.resource_id->resources.id CASCADE, "
            "attachments.uploaded_by->users.id RESTRICT, conversations.owner_id->users.id CASCADE, "
            "conversations.space_id->spaces.id CASCADE, "
            "file_format_icons.icon_resource_id->resources.id CASCADE, "
            "messages.conversation_id->conversations.id CASCADE, "
            "module_packages.uploaded_by->users.id SET NULL, "
            "nav_item_groups.group_id->nav_items.id CASCADE, "
            "nav_item_groups.nav_item_id->nav_items.id CASCADE, "
            "nav_item_tags.nav_item_id->nav_items.id CASCADE, nav_item_tags.tag_id->tags.id CASCADE, "
            "nav_items.default_template_id->templates.id SET NULL, "
            "nav_items.template_id->templates.id SET NULL, "
            "password_history.resource_id->resources.id CASCADE, "
            "resource_conflict_versions.resource_id->resources.id CASCADE, "
            "resource_conflict_versions.space_id->spaces.id CASCADE, "
            "resource_favorites.resource_id->resources.id CASCADE, "
            "resource_favorites.user_id->users.id CASCADE, "
            "resource_grants.message_id->messages.id CASCADE, "
            "resource_grants.resource_id->resources.id CASCADE, "
            "resource_grants.space_id->spaces.id CASCADE, "
            "resource_tags.resource_id->resources.id CASCADE, resource_tags.tag_id->tags.id CASCADE, "
            "resource_views.resource_id->resources.id CASCADE, resource_views.user_id->users.id CASCADE, "
            "resources.icon_resource_id->resources.id SET NULL, resources.owner_id->users.id RESTRICT, "
            "resources.space_id->spaces.id RESTRICT, resources.template_id->templates.id RESTRICT, "
            "tag_parents.parent_id->tags.id CASCADE, tag_parents.tag_id->tags.id CASCADE, "
            "template_fields.reference_template_id->templates.id SET NULL, "
            "template_fields.template_id->templates.id CASCADE, "
            "templates.icon_resource_id->resources.id SET NULL, "
            "tombstones.space_id->spaces.id RESTRICT, user_modules.user_id->users.id CASCADE");

  // Explicitly created indexes only, since those SQLite builds for UNIQUE and PRIMARY KEY
  // constraints have no sql text. Key columns carry DESC where declared, and a partial index gets
  // the text after WHERE, the +6 skipping the word and its space, so ...WHERE deleted_at IS NOT
  // NULL yields deleted_at IS NOT NULL.
  EXPECT_EQ(strings("SELECT m.name || '(' || (SELECT group_concat(name || CASE WHEN \"desc\" THEN ' DESC'"
                    " ELSE '' END, ',') FROM pragma_index_xinfo(m.name) WHERE key) || ')' ||"
                    " CASE WHEN il.\"unique\" THEN ' unique' ELSE '' END ||"
                    " CASE WHEN il.partial THEN ' where ' || substr(m.sql, instr(m.sql, 'WHERE') + 6) ELSE '' END"
                    " FROM sqlite_schema m JOIN pragma_index_list(m.tbl_name) il ON il.name = m.name"
                    " WHERE m.type = 'index' AND m.sql IS NOT NULL ORDER BY m.name"),
            Titles({"idx_api_keys_user(user_id)",
                    "idx_attachments_resource(resource_id)",
                    "idx_attachments_resource_field(resource_id,field_key) unique where field_key IS NOT NULL",
                    "idx_conflict_versions_resource(resource_id,archived_at DESC)",
                    "idx_conversations_space(space_id,owner_id)",
                    "idx_messages_conversation(conversation_id,sent_at)",
                    "idx_messages_queued(state) where state IN ('queued', 'failed')",
                    "idx_password_history_field(resource_id,field_key,replaced_at)",
                    "idx_resource_grants_lookup(contact_user_id,resource_id)",
                    "idx_resource_grants_space(space_id,contact_user_id)",
                    "idx_resource_tags_tag(tag_id)",
                    "idx_resource_views_recent(user_id,viewed_at DESC)",
                    "idx_resources_deleted_at(deleted_at) where deleted_at IS NOT NULL",
                    "idx_resources_owner(owner_id)",
                    "idx_resources_space(space_id)",
                    "idx_resources_template(template_id)",
                    "idx_resources_updated(updated_at DESC)",
                    "idx_spaces_server_account(server_url,username) unique where kind = 'linked'",
                    "idx_tombstones_space(space_id)",
                    "nav_item_groups_group_id_idx(group_id)",
                    "nav_item_tags_tag_id_idx(tag_id)",
                    "password_vaults_single_default_idx(is_default) unique where is_default",
                    "tag_parents_parent_id_idx(parent_id)",
                    "users_upstream_id_key(upstream_id) unique where upstream_id IS NOT NULL",
                    "version_unique(version) unique"}));
  // Single-column UNIQUE constraints, which the index list above does not name.
  EXPECT_EQ(
      strings("SELECT m.tbl_name || '.' || (SELECT group_concat(name) FROM pragma_index_info(m.name))"
              " FROM sqlite_schema m JOIN pragma_index_list(m.tbl_name) il ON il.name = m.name"
              " WHERE m.sql IS NULL AND m.type = 'index' AND il.origin = 'u' ORDER BY 1"),
      Titles({"api_keys.token_hash", "conversations.owner_id,space_id,contact_user_id", "file_format_icons.extension",
              "tags.name", "template_fields.template_id,key", "templates.name", "users.username"}));
}

// Each refused statement carries a value the schema rejects, such as an unknown role, visibility,
// access level or space kind, or type_data that is not valid JSON. Every one must fail with an
// error of kind ErrConstraint.
TEST_F(Schema, ChecksRefuseBadValues) {
  // User u exists so the owner and user references in the inserts below are satisfied.
  exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u', 'ann', 'h', 'Ann')");
  const char* refused[] = {
      "INSERT INTO users (username, password_hash, display_name, role) VALUES ('x', 'h', 'X', 'root')",
      "INSERT INTO resources (title, template_id, owner_id, type_data) VALUES ('t', "
      "'00000000-0000-4000-9000-000000000001', 'u', '{oops')",
      "INSERT INTO resources (title, template_id, owner_id, visibility) VALUES ('t', "
      "'00000000-0000-4000-9000-000000000001', 'u', 'public')",
      "INSERT INTO template_fields (template_id, key, label, field_type) VALUES "
      "('00000000-0000-4000-9000-000000000001', 'k', 'K', 'colour')",
      "INSERT INTO api_keys (user_id, name, prefix, token_hash, access) VALUES ('u', 'n', 'p', 'h', 'admin')",
      "INSERT INTO spaces (id, name, kind) VALUES ('s', 'S', 'remote')",
      "INSERT INTO resource_conflict_versions (resource_id, side, title) VALUES ('r', 'middle', 't')",
  };
  for (const char* sql : refused) {
    auto r = db_->Exec(sql);
    // ASSERT_FALSE stops at the first statement that is accepted and names it.
    ASSERT_FALSE(r) << sql;
    EXPECT_TRUE(Is(r.error(), ErrConstraint)) << r.error().message();
  }
}

// One template is used by a resource, while the other is referenced only by fields and a nav item.
// This separates the restricting foreign key from the cascading and nulling ones.
TEST_F(Schema, TemplateDeletion) {
  exec(R"sql(
    INSERT INTO users (id, username, password_hash, display_name) VALUES ('u', 'ann', 'h', 'Ann');
    INSERT INTO templates (id, name) VALUES ('used', 'Used'), ('free', 'Free');
    INSERT INTO template_fields (template_id, key, label, field_type) VALUES ('free', 'a', 'A', 'text');
    INSERT INTO template_fields (template_id, key, label, field_type, reference_template_id)
    VALUES ('used', 'ref', 'Ref', 'reference', 'free');
    INSERT INTO nav_items (id, kind, label, template_id, default_template_id)
    VALUES ('n', 'link', 'Free', 'free', 'free');
    INSERT INTO resources (id, title, template_id, owner_id) VALUES ('r', 'R', 'used', 'u');
  )sql");
  // resources.template_id restricts, so deleting a template still used by resource r fails and
  // changes no rows.
  auto refused = db_->Exec("DELETE FROM templates WHERE id = 'used'");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsForeignKeyViolation(refused.error())) << refused.error().message();

  // Deleting the unused template cascades to its own fields. It also sets to NULL both template
  // columns of the nav item and the reference_template_id of the field in the other template.
  ASSERT_TRUE(db_->Exec("DELETE FROM templates WHERE id = 'free'"));
  EXPECT_EQ(count("SELECT count(*) FROM template_fields WHERE template_id = 'free'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM nav_items WHERE id = 'n' AND template_id IS NULL"
                  " AND default_template_id IS NULL"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM template_fields WHERE key = 'ref' AND reference_template_id IS NULL"), 1);
}

// Resource r is made the target of every kind of reference, so a single delete shows which tables
// cascade, which null the reference and which are left as they are.
TEST_F(Schema, ResourceDeletionTakesItsRowsAlong) {
  exec(Sprintf(R"sql(
    INSERT INTO users (id, username, password_hash, display_name) VALUES ('u', 'ann', 'h', 'Ann');
    INSERT INTO spaces (id, name, kind, server_url, username) VALUES ('s1', 'S', 'linked', 'https://c', 'ann');
    INSERT INTO tags (id, name) VALUES ('t', 'keep');
    INSERT INTO resources (id, title, template_id, owner_id) VALUES ('r', 'Doomed', '%s', 'u'),
      ('other', 'Other', '%s', 'u');
    UPDATE resources SET icon_resource_id = 'r' WHERE id = 'other';
    INSERT INTO templates (id, name, icon_resource_id) VALUES ('tpl', 'With icon', 'r');
    INSERT INTO file_format_icons (extension, format_name, icon_resource_id) VALUES ('stl', 'STL', 'r');
    INSERT INTO attachments (resource_id, storage_path, original_name, size_bytes, mime_type, uploaded_by)
    VALUES ('r', 'u/r/a', 'a.txt', 1, 'text/plain', 'u');
    INSERT INTO resource_tags (resource_id, tag_id) VALUES ('r', 't');
    INSERT INTO conversations (id, space_id, contact_user_id, contact_username, owner_id)
    VALUES ('c', 's1', 'x', 'x', 'u');
    INSERT INTO messages (id, conversation_id, direction, state, sent_at) VALUES ('m', 'c', 'out', 'sent', now());
    INSERT INTO resource_grants (space_id, contact_user_id, resource_id, message_id) VALUES ('s1', 'x', 'r', 'm');
    INSERT INTO resource_favorites (user_id, resource_id) VALUES ('u', 'r');
    INSERT INTO resource_views (user_id, resource_id) VALUES ('u', 'r');
    INSERT INTO password_history (resource_id, field_key, envelope) VALUES ('r', 'pw', '{}');
    INSERT INTO resource_conflict_versions (resource_id, side, title) VALUES ('r', 'remote', 'Doomed');
  )sql",
               kBookmark, kBookmark));
  // Confirms r was indexed before the delete, so the empty search afterwards shows the delete
  // removed it from the index.
  ASSERT_EQ(search("Doomed"), Titles{"Doomed"});
  ASSERT_TRUE(db_->Exec("DELETE FROM resources WHERE id = 'r'"));
  // Each of these tables references resources with ON DELETE CASCADE, including file_format_icons,
  // whose row goes although it only uses r as an icon.
  for (const char* table : {"attachments", "resource_tags", "resource_grants", "resource_favorites", "resource_views",
                            "password_history", "resource_conflict_versions", "file_format_icons"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // Icon references from templates and from other resources use SET NULL, so those rows survive
  // without an icon.
  EXPECT_EQ(count("SELECT count(*) FROM templates WHERE id = 'tpl' AND icon_resource_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM resources WHERE id = 'other' AND icon_resource_id IS NULL"), 1);
  // The tag survives because only the link table cascades. The message survives because the
  // cascade runs from messages to grants, not back.
  EXPECT_EQ(count("SELECT count(*) FROM tags"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(search("Doomed"), Titles{});
  // One index row remains, for the resource other.
  EXPECT_EQ(count("SELECT count(*) FROM resources_search"), 1);
}

// owner owns a resource and uploader uploaded an attachment, both through restricting references.
// leaver is referenced only by tables that cascade or set NULL when a user is deleted.
TEST_F(Schema, UserDeletion) {
  // The conversation is placed in space local without creating it, so the insert relies on that
  // space being present after Migrate, since conversations.space_id is a foreign key.
  exec(Sprintf(R"sql(
    INSERT INTO users (id, username, password_hash, display_name) VALUES
      ('owner', 'o', 'h', 'O'), ('uploader', 'up', 'h', 'U'), ('leaver', 'l', 'h', 'L');
    INSERT INTO resources (id, title, template_id, owner_id) VALUES ('r', 'R', '%s', 'owner');
    INSERT INTO attachments (resource_id, storage_path, original_name, size_bytes, mime_type, uploaded_by)
    VALUES ('r', 'k', 'a', 1, 'x/y', 'uploader');
    INSERT INTO api_keys (user_id, name, prefix, token_hash) VALUES ('leaver', 'k', 'p', 'hash');
    INSERT INTO resource_favorites (user_id, resource_id) VALUES ('leaver', 'r');
    INSERT INTO resource_views (user_id, resource_id) VALUES ('leaver', 'r');
    INSERT INTO user_modules (user_id) VALUES ('leaver');
    INSERT INTO conversations (space_id, contact_user_id, contact_username, owner_id)
    VALUES ('local', 'x', 'x', 'leaver');
    INSERT INTO module_packages (id, manifest, uploaded_by) VALUES ('pkg', '{}', 'leaver');
  )sql",
               kBookmark));
  // Both restricted deletes must fail with a foreign key violation. A failed statement changes
  // nothing, so the later delete of leaver starts from the full set of rows.
  for (const char* id : {"owner", "uploader"}) {
    auto r = db_->Exec("DELETE FROM users WHERE id = ?1", id);
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(IsForeignKeyViolation(r.error())) << r.error().message();
  }
  ASSERT_TRUE(db_->Exec("DELETE FROM users WHERE id = 'leaver'"));
  // Rows belonging to leaver in these tables are removed by cascade.
  for (const char* table : {"api_keys", "resource_favorites", "resource_views", "user_modules", "conversations"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // The package is kept, with uploaded_by cleared by SET NULL.
  EXPECT_EQ(count("SELECT count(*) FROM module_packages WHERE uploaded_by IS NULL"), 1);
}

// Sets up one row for each uniqueness rule, then checks that a second row breaking the rule fails
// with a unique violation, and that rows exempted by the partial indexes are accepted.
TEST_F(Schema, UniquenessRules) {
  exec(Sprintf(R"sql(
    INSERT INTO users (id, username, password_hash, display_name, upstream_id) VALUES ('u', 'ann', 'h', 'A', 'up-1');
    INSERT INTO resources (id, title, template_id, owner_id) VALUES ('r', 'R', '%s', 'u');
    INSERT INTO attachments (resource_id, storage_path, original_name, size_bytes, mime_type, uploaded_by, field_key)
    VALUES ('r', 'k1', 'a', 1, 'x/y', 'u', 'file'), ('r', 'k2', 'b', 1, 'x/y', 'u', NULL);
    INSERT INTO spaces (id, name, kind, server_url, username) VALUES ('s1', 'S', 'linked', 'https://c', 'ann');
    INSERT INTO password_vaults (name) VALUES ('默认');
  )sql",
               kBookmark));
  // The vault inserted above takes the FALSE default, so refusing a second default vault depends
  // on a default vault left by Migrate. The template name refusal likewise expects that name to
  // exist already. The attachment clashes on resource_id and field_key file, and the space clashes
  // on server_url and username among linked spaces.
  const char* refused[] = {
      "INSERT INTO users (username, password_hash, display_name) VALUES ('ann', 'h', 'Again')",
      "INSERT INTO users (username, password_hash, display_name, upstream_id) VALUES ('bo', 'h', 'B', 'up-1')",
      "INSERT INTO password_vaults (name, is_default) VALUES ('Second', TRUE)",
      "INSERT INTO attachments (resource_id, storage_path, original_name, size_bytes, mime_type, uploaded_by, "
      "field_key)"
      " VALUES ('r', 'k3', 'c', 1, 'x/y', 'u', 'file')",
      "INSERT INTO spaces (id, name, kind, server_url, username) VALUES ('s2', 'S2', 'linked', 'https://c', 'ann')",
      "INSERT INTO templates (name) VALUES ('书签')",
  };
  for (const char* sql : refused) {
    auto r = db_->Exec(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_TRUE(IsUniqueViolation(r.error())) << r.error().message();
  }
  // What the rules leave allowed: plain attachments, unlinked duplicates, null upstream ids,
  // vaults sharing a name.
  const char* allowed[] = {
      "INSERT INTO attachments (resource_id, storage_path, original_name, size_bytes, mime_type, uploaded_by)"
      " VALUES ('r', 'k4', 'd', 1, 'x/y', 'u')",
      "INSERT INTO spaces (id, name, kind) VALUES ('l2', 'L', 'local')",
      "INSERT INTO users (username, password_hash, display_name) VALUES ('c1', 'h', 'C')",
      "INSERT INTO users (username, password_hash, display_name) VALUES ('c2', 'h', 'C')",
      "INSERT INTO password_vaults (name) VALUES ('默认')",
  };
  // Each passes because the partial unique indexes cover only rows with a non-null field_key, kind
  // linked or a non-null upstream_id, and vault names have no unique rule.
  for (const char* sql : allowed) EXPECT_TRUE(db_->Exec(sql)) << sql;
}

// One resource's type_data mixes values for fields of many types with keys the template does not
// define, so resource_search_doc can be checked for what reaches the index.
TEST_F(Schema, SearchDocumentTakesPlainFieldsOnly) {
  exec(Sprintf(R"sql(
    INSERT INTO users (id, username, password_hash, display_name) VALUES ('u', 'ann', 'h', 'Ann');
    INSERT INTO templates (id, name) VALUES ('all', 'All kinds');
    INSERT INTO template_fields (template_id, key, label, field_type) VALUES
      ('all', 'plain', 'P', 'text'), ('all', 'list', 'L', 'stringlist'), ('all', 'n', 'N', 'number'),
      ('all', 'sec', 'S', 'secret'), ('all', 'pw', 'W', 'password'), ('all', 'img', 'I', 'image'),
      ('all', 'odd key', 'O', 'select'), ('all', 'flag', 'F', 'text');
    INSERT INTO resources (id, title, template_id, owner_id, description, type_data) VALUES
      ('r', '路由器', 'all', 'u', '机房 B',
       '{"plain":"alpha","list":["beta","gamma",["deep"]],"n":8080,"sec":"topsecret","pw":{"ct":"sealed"},' ||
       '"img":"pic.png","odd key":"quoted","flag":true,"unknown":"stray","nested":{"plain":"inner"}}');
    INSERT INTO tags (id, name) VALUES ('t1', '网络'), ('t2', 'lab');
    INSERT INTO resource_tags (resource_id, tag_id) VALUES ('r', 't1'), ('r', 't2');
  )sql"));
  auto doc = db_->QueryRow("SELECT title, description, body, tags FROM resource_search_doc");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->String(0), "路由器");
  EXPECT_EQ(doc->String(1), "机房 B");
  // Only the text, stringlist, number and select values appear. Left out are the array nested in
  // the list, the secret, password and image fields, the boolean in the text field flag, the key
  // with no template field and the nested object.
  EXPECT_EQ(doc->String(2), "alpha beta gamma 8080 quoted");
  std::string tags = doc->String(3);
  // Tag order in the document is not fixed, so both orders are accepted.
  EXPECT_TRUE(tags == "网络 lab" || tags == "lab 网络") << tags;

  EXPECT_EQ(search("路由器"), Titles{"路由器"});
  EXPECT_EQ(search("ROUTER"), Titles{});
  EXPECT_EQ(search("AMM"), Titles{"路由器"});  // trigram, case-insensitive substring
  // 808 is a three-character substring of the number 8080, which shows numbers are indexed as
  // text.
  EXPECT_EQ(search("808"), Titles{"路由器"});
  EXPECT_EQ(search("网络"), Titles{});  // two characters: below the trigram length
  // A phrase with a space matches the description as stored.
  EXPECT_EQ(search("机房 B"), Titles{"路由器"});
  // None of the left-out values can be found, including the text form of the boolean.
  for (const char* hidden : {"topsecret", "sealed", "pic.png", "deep", "stray", "inner", "true"}) {
    EXPECT_EQ(search(hidden), Titles{}) << hidden;
  }
  // Contentless: the index keeps no text of its own.
  EXPECT_EQ(count("SELECT count(*) FROM resources_search WHERE title IS NOT NULL"), 0);
}

// Three resources across two templates let each trigger be checked by searching before and after
// the change that should fire it.
TEST_F(Schema, TriggersKeepTheIndexCurrent) {
  exec(Sprintf(R"sql(
    INSERT INTO users (id, username, password_hash, display_name) VALUES ('u', 'ann', 'h', 'Ann');
    INSERT INTO tags (id, name) VALUES ('t', 'hardware');
    INSERT INTO resources (id, title, template_id, owner_id, type_data) VALUES
      ('a', 'Switch', '%s', 'u', '{"host":"core-sw","secret":"s3cr3t"}'),
      ('b', 'Firewall', '%s', 'u', '{"host":"edge-fw"}'),
      ('c', 'Bookmark', '%s', 'u', '{"url":"https://example.org"}');
    INSERT INTO resource_tags (resource_id, tag_id) VALUES ('a', 't'), ('c', 't');
  )sql",
               kITAsset, kITAsset, kBookmark));
  // Titles are sorted by the search helper, so Bookmark comes before Switch.
  EXPECT_EQ(search("hardware"), (Titles{"Bookmark", "Switch"}));

  // Renaming a tag reindexes every resource carrying it.
  exec("UPDATE tags SET name = 'equipment' WHERE id = 't'");
  EXPECT_EQ(search("hardware"), Titles{});
  EXPECT_EQ(search("equipment"), (Titles{"Bookmark", "Switch"}));

  // Removing a tag link, directly or by deleting the tag.
  exec("DELETE FROM resource_tags WHERE resource_id = 'c'");
  EXPECT_EQ(search("equipment"), Titles{"Switch"});
  exec("DELETE FROM tags WHERE id = 't'");
  EXPECT_EQ(search("equipment"), Titles{});

  // A text field turned secret leaves the index of every resource of the template; turned
  // back, its values return.
  EXPECT_EQ(search("-sw"), Titles{"Switch"});
  exec(Sprintf("UPDATE template_fields SET field_type = 'secret' WHERE template_id = '%s' AND key = 'host'", kITAsset));
  EXPECT_EQ(search("core-sw"), Titles{});
  // Firewall shares the template, so its host leaves the index too.
  EXPECT_EQ(search("edge-fw"), Titles{});
  exec(Sprintf("UPDATE template_fields SET field_type = 'text' WHERE template_id = '%s' AND key = 'host'", kITAsset));
  EXPECT_EQ(search("edge-fw"), Titles{"Firewall"});

  // A field added to a template picks up values already stored under its key.
  exec(
      Sprintf("UPDATE resources SET type_data = '{\"url\":\"https://example.org\",\"memo\":\"quarterly\"}'"
              " WHERE id = 'c'"));
  // memo is not yet a field of the template, so its stored value is not indexed.
  EXPECT_EQ(search("quarterly"), Titles{});
  exec(Sprintf("INSERT INTO template_fields (template_id, key, label, field_type) VALUES ('%s', 'memo', 'M', 'text')",
               kBookmark));
  EXPECT_EQ(search("quarterly"), Titles{"Bookmark"});
  exec(Sprintf("DELETE FROM template_fields WHERE template_id = '%s' AND key = 'memo'", kBookmark));
  EXPECT_EQ(search("quarterly"), Titles{});

  // Title edits reindex; trash and sync columns leave the row as it is.
  exec("UPDATE resources SET title = 'Core switch' WHERE id = 'a'");
  EXPECT_EQ(search("Core switch"), Titles{"Core switch"});
  exec("UPDATE resources SET deleted_at = now(), version_vector = '{\"local\":2}', is_stub = 1 WHERE id = 'a'");
  EXPECT_EQ(search("Core switch"), Titles{"Core switch"});
  // All three resources are still indexed, including a, which is now in the trash and marked a
  // stub.
  EXPECT_EQ(count("SELECT count(*) FROM resources_search"), 3);

  // The index and a rebuild from the view agree.
  auto before = strings("SELECT rowid FROM resources_search WHERE resources_search MATCH 'e' || 'xa' ORDER BY rowid");
  ASSERT_TRUE(RebuildSearchIndex(*db_));
  EXPECT_EQ(strings("SELECT rowid FROM resources_search WHERE resources_search MATCH 'e' || 'xa' ORDER BY rowid"),
            before);
  // The rebuild neither drops nor duplicates index rows.
  EXPECT_EQ(count("SELECT count(*) FROM resources_search"), 3);
}

}  // namespace
}  // namespace tw::db
