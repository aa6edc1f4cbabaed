/*
 * Reads and writes templates and their fields through SQL on the database that Repo holds. A
 * template row and its field rows are scanned by position, so the column lists at the top must
 * stay in step with scanTemplate and scanField. Create, CreateWithID and Update each run in one
 * transaction that writes the template row first, then inserts the fields through insertFields,
 * which needs the template's id. Update deletes and reinserts every field, and if any step fails,
 * none of the writes remain. List loads all fields with one query and sorts them into their
 * templates by id.
 */
#include "templates/repo.hpp"

#include <map>

namespace tw::templates {
namespace {

// Order must match the Scan argument order in scanTemplate.
constexpr const char* kTemplateColumns =
    "id, name, description, icon, icon_resource_id, allows_attachments, enabled, created_at, updated_at";
// Order must match the column indexes 0 to 8 read in scanField.
constexpr const char* kFieldColumns =
    "id, template_id, key, label, field_type, required, sort_order, reference_template_id, options";

Result<Template> scanTemplate(const db::Row& row) {
  Template t;
  TW_TRY(row.Scan(t.ID, t.Name, t.Description, t.Icon, t.IconResourceID, t.AllowsAttachments, t.Enabled, t.CreatedAt,
                  t.UpdatedAt));
  return t;
}

Result<Field> scanField(const db::Row& row) {
  Field f;
  f.ID = row.String(0);
  f.TemplateID = row.String(1);
  f.Key = row.String(2);
  f.Label = row.String(3);
  f.Type = row.String(4);
  f.Required = row.Bool(5);
  f.SortOrder = row.Int(6);
  // reference_template_id is nullable, so the optional stays empty for NULL.
  if (!row.IsNull(7)) f.ReferenceTemplateID = row.String(7);
  // Options go through StringListFromDB, so a NULL column reads as an empty list and bad JSON
  // fails the whole load.
  TW_ASSIGN_OR_RETURN(f.Options, StringListFromDB(row.Get(8)));
  return f;
}

// Inserts the fields in list order, numbering them from 0.
Result<> insertFields(db::Tx& tx, Template& t) {
  for (size_t i = 0; i < t.Fields.size(); ++i) {
    Field& f = t.Fields[i];
    // Overwrites whatever the caller sent: TemplateID comes from the saved row, and SortOrder
    // becomes the list position, so three fields get 0, 1 and 2.
    f.TemplateID = t.ID;
    f.SortOrder = static_cast<int64_t>(i);
    TW_ASSIGN_OR_RETURN(db::Row row,
                        tx.QueryRow("INSERT INTO template_fields (template_id, key, label, field_type, options, "
                                    "required, sort_order, reference_template_id) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) RETURNING id",
                                    f.TemplateID, f.Key, f.Label, f.Type, StringListToDB(f.Options), f.Required,
                                    f.SortOrder, f.ReferenceTemplateID));
    // The generated id is written back into the caller's template, so the result carries every
    // field id.
    f.ID = row.String(0);
  }
  return Ok();
}

}  // namespace

Result<std::vector<Template>> Repo::List() {
  TW_ASSIGN_OR_RETURN(auto rows,
                      db_.Query(std::string("SELECT ") + kTemplateColumns + " FROM templates ORDER BY name"));
  std::vector<Template> out;
  out.reserve(rows.size());
  // Skips the field query when there are no templates, where the IN list would be empty.
  if (rows.empty()) return out;

  // Maps each template id to its position in out, so a field row finds its template without a
  // search.
  std::map<std::string, size_t> index;
  db::Args ids;
  std::string in;
  for (const auto& row : rows) {
    TW_ASSIGN_OR_RETURN(Template t, scanTemplate(row));
    index[t.ID] = out.size();
    out.push_back(std::move(t));
  }
  for (size_t i = 0; i < out.size(); ++i) {
    in += (i ? ", ?" : "?") + std::to_string(i + 1);
    ids.emplace_back(out[i].ID);
  }
  TW_ASSIGN_OR_RETURN(auto fieldRows, db_.QueryArgs(std::string("SELECT ") + kFieldColumns +
                                                        " FROM template_fields WHERE template_id IN (" + in +
                                                        ") ORDER BY sort_order, rowid",
                                                    ids));
  for (const auto& row : fieldRows) {
    TW_ASSIGN_OR_RETURN(Field f, scanField(row));
    auto it = index.find(f.TemplateID);
    if (it != index.end()) out[it->second].Fields.push_back(std::move(f));
  }
  return out;
}

// A missing row becomes ErrNotFound; any other query error is returned unchanged.
Result<Template> Repo::GetByID(const std::string& id) {
  auto row = db_.QueryRow(std::string("SELECT ") + kTemplateColumns + " FROM templates WHERE id = ?1", id);
  if (!row) {
    if (Is(row.error(), db::ErrNoRows)) return Unexpected(ErrNotFound);
    return Unexpected(row.error());
  }
  TW_ASSIGN_OR_RETURN(Template t, scanTemplate(*row));
  TW_ASSIGN_OR_RETURN(auto fieldRows,
                      db_.Query(std::string("SELECT ") + kFieldColumns +
                                    " FROM template_fields WHERE template_id = ?1 ORDER BY sort_order, rowid",
                                id));
  for (const auto& fr : fieldRows) {
    TW_ASSIGN_OR_RETURN(Field f, scanField(fr));
    t.Fields.push_back(std::move(f));
  }
  return t;
}

Result<Template> Repo::Create(Template t) { return insert(std::move(t), false); }

Result<Template> Repo::CreateWithID(Template t) { return insert(std::move(t), true); }

Result<Template> Repo::insert(Template t, bool withID) {
  return db_.Transaction([&](db::Tx& tx) -> Result<Template> {
    // With no id given, ?1 is NULL and the column default generates one.
    TW_ASSIGN_OR_RETURN(
        db::Row row,
        tx.QueryRow(
            "INSERT INTO templates (id, name, description, icon, icon_resource_id, allows_attachments, enabled) "
            "VALUES (coalesce(?1, gen_random_uuid()), ?2, ?3, ?4, ?5, ?6, ?7) "
            "RETURNING id, created_at, updated_at",
            withID ? db::Arg(t.ID) : db::Arg(), t.Name, t.Description, t.Icon, t.IconResourceID, t.AllowsAttachments,
            t.Enabled));
    // The RETURNING values must be read before insertFields, which copies t.ID into every field.
    TW_TRY(row.Scan(t.ID, t.CreatedAt, t.UpdatedAt));
    TW_TRY(insertFields(tx, t));
    return t;
  });
}

// created_at comes back unchanged and updated_at is set to now() by the statement, not taken from
// t.
Result<Template> Repo::Update(Template t) {
  return db_.Transaction([&](db::Tx& tx) -> Result<Template> {
    auto row = tx.QueryRow(
        "UPDATE templates SET name = ?2, description = ?3, icon = ?4, icon_resource_id = ?5, "
        "allows_attachments = ?6, enabled = ?7, updated_at = now() WHERE id = ?1 RETURNING created_at, updated_at",
        t.ID, t.Name, t.Description, t.Icon, t.IconResourceID, t.AllowsAttachments, t.Enabled);
    if (!row) {
      if (Is(row.error(), db::ErrNoRows)) return Unexpected(ErrNotFound);
      return Unexpected(row.error());
    }
    TW_TRY(row->Scan(t.CreatedAt, t.UpdatedAt));
    // The UPDATE runs first, so an unknown id stops with ErrNotFound before any field is deleted;
    // if the reinsertion fails, the transaction keeps the old fields.
    TW_TRY(tx.Exec("DELETE FROM template_fields WHERE template_id = ?1", t.ID));
    TW_TRY(insertFields(tx, t));
    return t;
  });
}

// Zero rows affected means no such id. A foreign-key failure from rows that still use the template
// comes back as the raw database error for the service to map.
Result<> Repo::Delete(const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto r, db_.Exec("DELETE FROM templates WHERE id = ?1", id));
  if (r.rowsAffected == 0) return Unexpected(ErrNotFound);
  return Ok();
}

}  // namespace tw::templates
