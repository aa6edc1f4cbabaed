// Statements of catalogue exchange: listing a space's catalogue, the local state of ids a
// peer names, stubs and fetched copies.
#include <algorithm>

#include "resources/catalog.hpp"
#include "resources/repo.hpp"

namespace tw::resources {
namespace {

// Ids per statement, well under SQLite's parameter limit.
constexpr size_t kIDsPerStatement = 500;

// Numbers the placeholders explicitly from first, so the list can follow fixed parameters:
// placeholders(2, 3) gives "?2, ?3, ?4", leaving ?1 for the space in Presence.
std::string placeholders(size_t first, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += "?" + std::to_string(first + i);
  }
  return out;
}

// Calls fn with consecutive slices of at most kIDsPerStatement ids.
template <class F>
Result<> inChunks(const std::vector<std::string>& ids, F&& fn) {
  // With 1201 ids the slices are 500, 500 and 201; with no ids fn is never called and the result
  // is Ok. The first failing slice ends the walk and its error is returned.
  for (size_t at = 0; at < ids.size(); at += kIDsPerStatement) {
    size_t n = std::min(kIDsPerStatement, ids.size() - at);
    TW_TRY(fn(std::span<const std::string>(ids.data() + at, n)));
  }
  return Ok();
}

// A hash with no stored form binds as NULL, so the column stays NULL rather than holding an empty
// blob.
std::optional<db::Blob> storedHash(const syncstate::ContentHash& h) {
  if (auto stored = h.Stored()) return db::Blob{*stored};
  return std::nullopt;
}

constexpr const char* kStateColumns = "id, space_id, version_vector, content_hash, is_stub, deleted_at IS NOT NULL";

// Reads the columns in kStateColumns order; an empty stored vector is read as "{}", and a NULL
// hash leaves ContentHash at its default.
Result<> scanState(const db::Row& row, LocalState& s) {
  Resource r;
  std::string vector;
  std::optional<db::Bytes> hash;
  TW_TRY(row.Scan(r.ID, r.SpaceID, vector, hash, r.IsStub, s.trashed));
  TW_ASSIGN_OR_RETURN(r.VersionVector, syncstate::VersionVector::ParseJSON(vector.empty() ? "{}" : vector));
  if (hash) r.ContentHash = syncstate::ContentHash(hash->data);
  s.row = std::move(r);
  return Ok();
}

// Reads kTombstoneColumns in order; unlike scanState it gives the stored vector to the parser as
// it is, with no substitute for empty text.
Result<Tombstone> scanTombstone(const db::Row& row) {
  Tombstone t;
  std::string vector;
  TW_TRY(row.Scan(t.ResourceID, t.SpaceID, vector, t.DeletedAt));
  TW_ASSIGN_OR_RETURN(t.VersionVector, syncstate::VersionVector::ParseJSON(vector));
  return t;
}

constexpr const char* kTombstoneColumns = "resource_id, space_id, version_vector, deleted_at";

// An empty space id is stored and queried as "local", so every statement here must pass its space
// through this.
std::string spaceOrLocal(const std::string& spaceID) { return spaceID.empty() ? "local" : spaceID; }

// An icon is kept only when its resource exists here: the reference is a foreign key, and a
// peer's icon may be a resource this node has not received (yet).
constexpr const char* kKnownIcon = "(SELECT i.id FROM resources i WHERE i.id = ?4)";

}  // namespace

// Lists only live rows (deleted_at NULL), stubs included; trashed rows appear only through
// ListTombstones. The statement selects no tags, so entries leave here with Tags empty.
Result<std::vector<CatalogEntry>> Repo::ListCatalog(const std::string& spaceID) {
  std::vector<CatalogEntry> out;
  TW_TRY(db_.Each(
      "SELECT id, title, template_id, icon_resource_id, updated_at, version_vector, content_hash FROM resources "
      "WHERE space_id = ?1 AND deleted_at IS NULL",
      [&](const db::Row& row) -> Result<> {
        CatalogEntry e;
        std::string vector;
        std::optional<db::Bytes> hash;
        TW_TRY(row.Scan(e.ResourceID, e.Title, e.TemplateID, e.IconResourceID, e.UpdatedAt, vector, hash));
        TW_ASSIGN_OR_RETURN(e.VersionVector, syncstate::VersionVector::ParseJSON(vector.empty() ? "{}" : vector));
        if (hash) e.ContentHash = syncstate::ContentHash(hash->data);
        out.push_back(std::move(e));
        return Ok();
      },
      spaceOrLocal(spaceID)));
  return out;
}

// Each tombstone becomes a Deleted entry whose UpdatedAt is the deletion time; title, template and
// hash are left empty, which ToJSON then omits.
Result<std::vector<CatalogEntry>> Repo::ListTombstones(const std::string& spaceID) {
  std::vector<CatalogEntry> out;
  TW_TRY(db_.Each(
      std::string("SELECT ") + kTombstoneColumns + " FROM tombstones WHERE space_id = ?1",
      [&](const db::Row& row) -> Result<> {
        TW_ASSIGN_OR_RETURN(Tombstone t, scanTombstone(row));
        out.push_back(CatalogEntry{.ResourceID = std::move(t.ResourceID),
                                   .Deleted = true,
                                   .UpdatedAt = t.DeletedAt,
                                   .VersionVector = std::move(t.VersionVector)});
        return Ok();
      },
      spaceOrLocal(spaceID)));
  return out;
}

// Per slice, two statements bound to the same ids: one for rows, one for tombstones. An id gets a
// map entry only if it is found in either table, and may have both a row and a tombstone.
Result<std::map<std::string, LocalState>> Repo::LocalStates(const std::vector<std::string>& ids) {
  std::map<std::string, LocalState> out;
  TW_TRY(inChunks(ids, [&](std::span<const std::string> chunk) -> Result<> {
    std::vector<db::Arg> args(chunk.begin(), chunk.end());
    std::string in = placeholders(1, chunk.size());
    TW_TRY(db_.EachArgs(std::string("SELECT ") + kStateColumns + " FROM resources WHERE id IN (" + in + ")", args,
                        [&](const db::Row& row) -> Result<> {
                          LocalState s;
                          TW_TRY(scanState(row, s));
                          std::string id = s.row->ID;
                          // Only row and trashed are assigned, so a slot that already holds a
                          // tombstone keeps it.
                          auto& slot = out[id];
                          slot.row = std::move(s.row);
                          slot.trashed = s.trashed;
                          return Ok();
                        }));
    return db_.EachArgs(
        std::string("SELECT ") + kTombstoneColumns + " FROM tombstones WHERE resource_id IN (" + in + ")", args,
        [&](const db::Row& row) -> Result<> {
          TW_ASSIGN_OR_RETURN(Tombstone t, scanTombstone(row));
          std::string id = t.ResourceID;
          out[id].tombstone = std::move(t);
          return Ok();
        });
  }));
  return out;
}

// A missing row or missing tombstone is not an error: an id absent from both tables yields an
// empty LocalState. Any other query error is returned at once.
Result<LocalState> Repo::LocalStateOf(db::Executor& ex, const std::string& id) {
  LocalState s;
  auto row = ex.QueryRow(std::string("SELECT ") + kStateColumns + " FROM resources WHERE id = ?1", id);
  if (row) {
    TW_TRY(scanState(*row, s));
  } else if (!Is(row.error(), db::ErrNoRows)) {
    return Unexpected(row.error());
  }
  auto tomb = ex.QueryRow(std::string("SELECT ") + kTombstoneColumns + " FROM tombstones WHERE resource_id = ?1", id);
  if (tomb) {
    TW_ASSIGN_OR_RETURN(s.tombstone, scanTombstone(*tomb));
  } else if (!Is(tomb.error(), db::ErrNoRows)) {
    return Unexpected(tomb.error());
  }
  return s;
}

// Inserts a stub, or updates the existing row's metadata and marks it a stub, clearing any trash
// mark. Description and type_data are left as they were, so local content survives until the stub
// is fetched. The icon becomes NULL unless that id exists here. The conflict update applies only
// when the existing row is in the same space.
Result<> Repo::UpsertStub(db::Executor& ex, const std::string& ownerID, const std::string& spaceID,
                          const CatalogEntry& e) {
  auto hash = storedHash(e.ContentHash);
  TW_ASSIGN_OR_RETURN(
      auto written,
      ex.Exec(std::string("INSERT INTO resources (id, title, template_id, icon_resource_id, version_vector, "
                          "content_hash, updated_at, owner_id, space_id, is_stub) "
                          "VALUES (?1, ?2, ?3, ") +
                  kKnownIcon +
                  ", ?5, ?6, ?7, ?8, ?9, 1) "
                  "ON CONFLICT (id) DO UPDATE SET title = excluded.title, template_id = excluded.template_id, "
                  "icon_resource_id = excluded.icon_resource_id, version_vector = excluded.version_vector, "
                  "content_hash = excluded.content_hash, updated_at = excluded.updated_at, is_stub = 1, "
                  "deleted_at = NULL, deleted_on = '' WHERE resources.space_id = excluded.space_id",
              e.ResourceID, e.Title, e.TemplateID, e.IconResourceID, e.VersionVector.JSON(), hash, e.UpdatedAt, ownerID,
              spaceOrLocal(spaceID)));
  // No rows are touched only when the conflict update's WHERE fails, that is, the id belongs to
  // another space.
  if (written.rowsAffected == 0) return Unexpected(Errorf("%w: %s", Error(ErrOtherSpace), e.ResourceID));
  return Ok();
}

// Writes a full copy (is_stub 0) with content, untrashing an existing row of the same space. Empty
// TypeData is stored as "{}", any visibility other than "shared" becomes "private", and owner_id
// is set only on insert.
Result<> Repo::PutFull(db::Executor& ex, const Resource& r) {
  auto hash = storedHash(r.ContentHash);
  TW_ASSIGN_OR_RETURN(
      auto written,
      ex.Exec(std::string("INSERT INTO resources (id, title, template_id, icon_resource_id, description, type_data, "
                          "version_vector, content_hash, updated_at, owner_id, space_id, visibility, is_stub) "
                          "VALUES (?1, ?2, ?3, ") +
                  kKnownIcon +
                  ", ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 0) "
                  "ON CONFLICT (id) DO UPDATE SET title = excluded.title, template_id = excluded.template_id, "
                  "icon_resource_id = excluded.icon_resource_id, description = excluded.description, "
                  "type_data = excluded.type_data, version_vector = excluded.version_vector, "
                  "content_hash = excluded.content_hash, updated_at = excluded.updated_at, is_stub = 0, "
                  "deleted_at = NULL, deleted_on = '' WHERE resources.space_id = excluded.space_id",
              r.ID, r.Title, r.TemplateID, r.IconResourceID, r.Description,
              r.TypeData.empty() ? std::string("{}") : r.TypeData, r.VersionVector.JSON(), hash, r.UpdatedAt, r.OwnerID,
              spaceOrLocal(r.SpaceID), r.Visibility == "shared" ? "shared" : "private"));
  if (written.rowsAffected == 0) return Unexpected(Errorf("%w: %s", Error(ErrOtherSpace), r.ID));
  return Ok();
}

// Touches only a live row's vector; hash and updated_at stay. A trashed or missing id gives
// ErrNotFound.
Result<> Repo::SetVector(db::Executor& ex, const std::string& id, const syncstate::VersionVector& v) {
  TW_ASSIGN_OR_RETURN(
      auto set, ex.Exec("UPDATE resources SET version_vector = ?2 WHERE id = ?1 AND deleted_at IS NULL", id, v.JSON()));
  if (set.rowsAffected == 0) return Unexpected(ErrNotFound);
  return Ok();
}

// Maps each live id of the space to whether it is a stub. Ids that are missing, trashed or in
// another space are absent from the result; ?1 is the space, so ids start at ?2.
Result<std::map<std::string, bool>> Repo::Presence(const std::vector<std::string>& ids, const std::string& spaceID) {
  std::map<std::string, bool> out;
  const std::string space = spaceOrLocal(spaceID);
  TW_TRY(inChunks(ids, [&](std::span<const std::string> chunk) -> Result<> {
    std::vector<db::Arg> args{db::Arg(space)};
    args.insert(args.end(), chunk.begin(), chunk.end());
    return db_.EachArgs("SELECT id, is_stub FROM resources WHERE deleted_at IS NULL AND space_id = ?1 AND id IN (" +
                            placeholders(2, chunk.size()) + ")",
                        args, [&](const db::Row& row) -> Result<> {
                          std::string id;
                          bool stub = false;
                          TW_TRY(row.Scan(id, stub));
                          out[id] = stub;
                          return Ok();
                        });
  }));
  return out;
}

}  // namespace tw::resources
