// The filtered, paged list of live resources as one statement.
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "resources/repo.hpp"

namespace tw::resources {
namespace {

// `\`, `%` and `_` escaped for LIKE ... ESCAPE '\'.
std::string likeEscape(const std::string& q) {
  std::string out;
  for (char c : q) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// q as one FTS5 phrase: wrapped in double quotes, each double quote inside doubled.
std::string ftsPhrase(const std::string& q) {
  std::string out = "\"";
  for (char c : q) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace

Result<std::vector<Resource>> Repo::List(const Context& ctx, const ListFilter& f,
                                         const std::optional<std::string>& readerID) {
  TW_TRY(ctx.Err());
  if ((f.TemplateIDs && f.TemplateIDs->empty()) || (f.IDs && f.IDs->empty())) return std::vector<Resource>{};
  std::string sql;
  db::Args args;
  if (!f.Tags.empty()) {
    sql += "WITH RECURSIVE subtree(id, root) AS (SELECT id, name FROM tags WHERE name IN (" +
           placeholders(f.Tags.size()) +
           ") UNION SELECT tp.tag_id, s.root FROM tag_parents tp JOIN subtree s ON tp.parent_id = s.id) ";
    for (const auto& t : f.Tags) args.emplace_back(t);
  }
  sql +=
      "SELECT DISTINCT r.id, r.title, r.template_id, r.description, r.type_data, r.owner_id, r.space_id, "
      "r.visibility, r.icon_resource_id, r.created_at, r.updated_at FROM resources r WHERE r.deleted_at IS NULL";
  if (!f.Tags.empty()) {
    if (f.TagMode == "all") {
      sql +=
          " AND (SELECT COUNT(DISTINCT s.root) FROM resource_tags rt JOIN subtree s ON s.id = rt.tag_id "
          "WHERE rt.resource_id = r.id) = ?";
      args.emplace_back(static_cast<int64_t>(f.Tags.size()));
    } else {
      sql +=
          " AND EXISTS (SELECT 1 FROM resource_tags rt JOIN subtree s ON s.id = rt.tag_id "
          "WHERE rt.resource_id = r.id)";
    }
  }
  const std::string reader = readerID.value_or("");
  sql += " AND (r.visibility = 'shared' OR r.owner_id = ? OR ?)";
  args.emplace_back(reader);
  args.emplace_back(!readerID);
  if (!f.TemplateID.empty()) {
    sql += " AND r.template_id = ?";
    args.emplace_back(f.TemplateID);
  }
  if (f.TemplateIDs) {
    // The unary + keeps SQLite walking resources newest first and stopping at the page's end:
    // through the template index it would read and sort every resource of those templates,
    // and a list of templates usually covers much of the catalogue.
    sql += " AND +r.template_id IN (" + placeholders(f.TemplateIDs->size()) + ")";
    for (const auto& t : *f.TemplateIDs) args.emplace_back(t);
  }
  if (!f.Visibility.empty()) {
    sql += " AND r.visibility = ?";
    args.emplace_back(f.Visibility);
  }
  if (!f.Query.empty()) {
    if (f.Query.find('\0') != std::string::npos) {
      sql += " AND 0";  // FTS5 phrases and LIKE patterns stop at a NUL, so such a query matches nothing
    } else if (utf8::Count(f.Query) > 2) {
      // The unary + keeps SQLite walking resources newest first and stopping at the page's
      // end, instead of fetching and sorting every match of a common term.
      sql += " AND +r.rowid IN (SELECT rowid FROM resources_search WHERE resources_search MATCH ?)";
      args.emplace_back(ftsPhrase(f.Query));
    } else {
      // Per row, so the scan of the (computed) search view stops once the page is full.
      sql +=
          " AND EXISTS (SELECT 1 FROM resource_search_doc d WHERE d.rid = r.rowid AND (d.title LIKE ?1x ESCAPE '\\' "
          "OR d.description LIKE ?1x ESCAPE '\\' OR d.body LIKE ?1x ESCAPE '\\' OR d.tags LIKE ?1x ESCAPE '\\'))";
      std::string pattern = "%" + likeEscape(f.Query) + "%";
      size_t at;
      while ((at = sql.find("?1x")) != std::string::npos) {
        sql.replace(at, 3, "?");
        args.emplace_back(std::string(pattern));  // owned: `pattern` ends with this block
      }
    }
  }
  if (f.IDs) {
    sql += " AND r.id IN (" + placeholders(f.IDs->size()) + ")";
    for (const auto& id : *f.IDs) args.emplace_back(id);
  }
  sql += " ORDER BY r.updated_at DESC, r.id ASC LIMIT ?";
  args.emplace_back(f.Limit >= 1 && f.Limit <= 200 ? f.Limit : int64_t{200});
  if (f.Offset >= 1) {
    sql += " OFFSET ?";
    args.emplace_back(f.Offset);
  }
  std::vector<Resource> out;
  TW_TRY(db_.EachArgs(ctx, sql, args, [&](const db::Row& row) -> Result<> {
    TW_TRY(ctx.Err());
    Resource r;
    TW_TRY(row.Scan(r.ID, r.Title, r.TemplateID, r.Description, r.TypeData, r.OwnerID, r.SpaceID, r.Visibility,
                    r.IconResourceID, r.CreatedAt, r.UpdatedAt));
    r.HasStamp = false;
    out.push_back(std::move(r));
    return Ok();
  }));
  return out;
}

}  // namespace tw::resources
