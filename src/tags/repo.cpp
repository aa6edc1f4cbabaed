/*
 * Runs the SQL for tags, their parent edges and resource links through ex_, which is either the
 * database or one transaction. Single-tag reads and writes go through oneTag, which scans the
 * kColumns order and turns a missing row into ErrNotFound. AddParents on a database Repo re-enters
 * itself through Atomically so that its inserts share one transaction. SetParents and
 * ReplaceResourceTags delete and then reinsert, and rely on the caller for atomicity.
 * TagsForResources splits long id lists into statements of at most kBatch ids.
 */
#include "tags/repo.hpp"

namespace tw::tags {
namespace {

// The order must match the Scan order in scanTag; GetByID, Insert and Update all select or return
// these five columns.
constexpr const char* kColumns = "id, name, description, color, last_used_at";

// Every tag with the number of distinct resources carrying it or a tag below it. The
// closure pairs each tag with itself and with every tag below it; UNION drops repeats, so
// even a cycle would end.
constexpr const char* kListSQL = R"(
WITH RECURSIVE closure(ancestor, descendant) AS (
  SELECT id, id FROM tags
  UNION
  SELECT c.ancestor, tp.tag_id FROM closure c JOIN tag_parents tp ON tp.parent_id = c.descendant
)
SELECT t.id, t.name, t.description, t.color, t.last_used_at, COUNT(DISTINCT rt.resource_id)
FROM tags t
LEFT JOIN closure c ON c.ancestor = t.id
LEFT JOIN resource_tags rt ON rt.tag_id = c.descendant
GROUP BY t.id
ORDER BY t.name)";

// Whether ?1 is among the ancestors of ?2.
constexpr const char* kAncestorSQL = R"(
WITH RECURSIVE ancestors(id) AS (
  SELECT parent_id FROM tag_parents WHERE tag_id = ?2
  UNION
  SELECT tp.parent_id FROM tag_parents tp JOIN ancestors a ON tp.tag_id = a.id
)
SELECT EXISTS (SELECT 1 FROM ancestors WHERE id = ?1))";

// Resource ids per statement in TagsForResources, well under SQLite's parameter limit.
constexpr size_t kBatch = 500;

// Scans the five kColumns only; List scans a sixth count column itself, so it does not use this.
Result<Tag> scanTag(const db::Row& row) {
  Tag t;
  TW_TRY(row.Scan(t.ID, t.Name, t.Description, t.Color, t.LastUsedAt));
  return t;
}

// Only ErrNoRows becomes ErrNotFound; other errors, such as a name conflict from Insert, pass
// through unchanged for the caller to classify.
Result<Tag> oneTag(Result<db::Row> row) {
  if (!row) {
    if (Is(row.error(), db::ErrNoRows)) return Unexpected(ErrNotFound);
    return Unexpected(row.error());
  }
  return scanTag(*row);
}

}  // namespace

// Counts come from the closure: with a > b > c, a resource tagged both b and c counts once for
// each of a, b and c. The edges come from a second query with no set order.
Result<ListResult> Repo::List() {
  ListResult out;
  TW_ASSIGN_OR_RETURN(auto rows, ex_.Query(kListSQL));
  out.Tags.reserve(rows.size());
  for (const auto& row : rows) {
    Tag t;
    TW_TRY(row.Scan(t.ID, t.Name, t.Description, t.Color, t.LastUsedAt, t.ResourceCount));
    out.Tags.push_back(std::move(t));
  }
  TW_ASSIGN_OR_RETURN(auto edges, ex_.Query("SELECT tag_id, parent_id FROM tag_parents"));
  out.Parents.reserve(edges.size());
  for (const auto& row : edges) out.Parents.push_back(TagParent{row.String(0), row.String(1)});
  return out;
}

Result<Tag> Repo::GetByID(const std::string& id) {
  return oneTag(ex_.QueryRow(std::string("SELECT ") + kColumns + " FROM tags WHERE id = ?1", id));
}

// The SQL walks up from parentID and asks whether tagID is among its ancestors, a set that never
// includes parentID itself, hence the equality check first. With a > b > c, WouldCreateCycle(a, c)
// finds a among c's ancestors {b, a} and answers true.
Result<bool> Repo::WouldCreateCycle(const std::string& tagID, const std::string& parentID) {
  if (tagID == parentID) return true;
  TW_ASSIGN_OR_RETURN(db::Row row, ex_.QueryRow(kAncestorSQL, tagID, parentID));
  return row.Bool(0);
}

// ON CONFLICT DO NOTHING turns a repeated edge into a no-op, so parents {top, top} leave one edge.
Result<> Repo::addParent(const std::string& tagID, const std::string& parentID) {
  TW_TRY(
      ex_.Exec("INSERT INTO tag_parents (tag_id, parent_id) VALUES (?1, ?2) ON CONFLICT DO NOTHING", tagID, parentID));
  return Ok();
}

Result<> Repo::AddParents(const std::vector<std::string>& tagIDs, const std::string& parentID) {
  if (tagIDs.empty()) return Ok();
  // The inner Repo has a null db_, so the recursive call skips this line and runs the loop inside
  // the transaction; the empty check above avoids opening a transaction for nothing.
  if (db_) return Atomically([&](Repo& r) { return r.AddParents(tagIDs, parentID); });
  for (const auto& id : tagIDs) TW_TRY(addParent(id, parentID));
  return Ok();
}

Result<Tag> Repo::Insert(const std::string& name, const std::string& description, const std::string& color) {
  return oneTag(
      ex_.QueryRow(std::string("INSERT INTO tags (name, description, color) VALUES (?1, ?2, ?3) RETURNING ") + kColumns,
                   name, description, color));
}

// An unknown id matches no row, so RETURNING yields nothing and oneTag answers ErrNotFound.
Result<Tag> Repo::Update(const std::string& id, const std::string& name, const std::string& description,
                         const std::string& color) {
  return oneTag(ex_.QueryRow(
      std::string("UPDATE tags SET name = ?2, description = ?3, color = ?4 WHERE id = ?1 RETURNING ") + kColumns, id,
      name, description, color));
}

Result<> Repo::SetParents(const std::string& tagID, const std::vector<std::string>& parentIDs) {
  // Because the delete runs first, an empty parentIDs leaves the tag with no parents; on a
  // database Repo the delete and the inserts are separate statements.
  TW_TRY(ex_.Exec("DELETE FROM tag_parents WHERE tag_id = ?1", tagID));
  for (const auto& p : parentIDs) TW_TRY(addParent(tagID, p));
  return Ok();
}

Result<> Repo::Delete(const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto r, ex_.Exec("DELETE FROM tags WHERE id = ?1", id));
  // Deleting the same id twice gives ErrNotFound the second time.
  if (r.rowsAffected == 0) return Unexpected(ErrNotFound);
  return Ok();
}

Result<std::string> Repo::Use(const std::string& name) {
  // The upsert returns the id on both paths, whether it creates the tag or only restamps it.
  TW_ASSIGN_OR_RETURN(db::Row row, ex_.QueryRow("INSERT INTO tags (name, last_used_at) VALUES (?1, now()) "
                                                "ON CONFLICT (name) DO UPDATE SET last_used_at = now() RETURNING id",
                                                name));
  return row.String(0);
}

Result<> Repo::ReplaceResourceTags(const std::string& resourceID, const std::vector<std::string>& tagIDs) {
  TW_TRY(ex_.Exec("DELETE FROM resource_tags WHERE resource_id = ?1", resourceID));
  for (const auto& id : tagIDs) {
    TW_TRY(ex_.Exec("INSERT INTO resource_tags (resource_id, tag_id) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
                    resourceID, id));
  }
  return Ok();
}

Result<std::vector<std::string>> Repo::TagsForResource(const std::string& resourceID) {
  TW_ASSIGN_OR_RETURN(auto rows, ex_.Query("SELECT t.name FROM resource_tags rt JOIN tags t ON t.id = rt.tag_id "
                                           "WHERE rt.resource_id = ?1 ORDER BY t.name",
                                           resourceID));
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row.String(0));
  return out;
}

Result<std::map<std::string, std::vector<std::string>>> Repo::TagsForResources(
    const std::vector<std::string>& resourceIDs) {
  std::map<std::string, std::vector<std::string>> out;
  for (size_t start = 0; start < resourceIDs.size(); start += kBatch) {
    size_t end = std::min(resourceIDs.size(), start + kBatch);
    std::string in;
    db::Args args;
    for (size_t i = start; i < end; ++i) {
      in += (i > start ? ", ?" : "?") + std::to_string(i - start + 1);
      args.emplace_back(resourceIDs[i]);
    }
    TW_TRY(
        ex_.EachArgs("SELECT rt.resource_id, t.name FROM resource_tags rt JOIN tags t ON t.id = rt.tag_id "
                     "WHERE rt.resource_id IN (" +
                         in + ") ORDER BY t.name",
                     args, [&](const db::Row& row) -> Result<> {
                       // The map gets an entry only when a row arrives, so untagged or unknown
                       // resources stay absent.
                       out[row.String(0)].push_back(row.String(1));
                       return Ok();
                     }));
  }
  return out;
}

}  // namespace tw::tags
