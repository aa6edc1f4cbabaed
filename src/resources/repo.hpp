// Statements over resources and the rows that hang off them.
//
// Thread-safety: stateless over a thread-safe db::Database; safe for concurrent use.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/context.hpp"
#include "db/db.hpp"
#include "resources/model.hpp"
#include "resources/passwords.hpp"

namespace tw::resources {

struct CatalogEntry;

// What this node holds of one resource id, as a peer's catalogue entry is compared with it.
struct LocalState {
  std::optional<Resource> row{};  // the row, live or in the trash (its content unread)
  bool trashed = false;
  std::optional<Tombstone> tombstone{};
};

class Repo {
 public:
  explicit Repo(db::Database& db) : db_(db) {}

  // Runs fn inside one transaction; the overloads below that take an executor run their
  // statements in it.
  template <class F>
  auto Atomically(F&& fn) -> std::invoke_result_t<F&, db::Tx&> {
    return db_.Transaction(std::forward<F>(fn));
  }

  // Inserts the row (its ID generated when empty) and reads back id and times. A taken id
  // is a unique violation.
  Result<> Create(Resource& r) { return Create(db_, r); }
  static Result<> Create(db::Executor& ex, Resource& r);
  // The live row; ErrNotFound when there is none or it is in the trash.
  Result<Resource> GetByID(const std::string& id) { return GetByID(db_, id); }
  static Result<Resource> GetByID(db::Executor& ex, const std::string& id);
  // The filtered list as one statement: the live rows `readerID` may read (shared ones and
  // its own; every row when nullopt), newest first, without their sync stamp. Stops with
  // the context's error once it is cancelled.
  Result<std::vector<Resource>> List(const Context& ctx, const ListFilter& f,
                                     const std::optional<std::string>& readerID);
  // Rewrites title, description, type data, visibility, icon and updated_at of a live row.
  Result<> Update(Resource& r) { return Update(db_, r); }
  static Result<> Update(db::Executor& ex, Resource& r);
  // Writes the sync stamp on the live row and clears the stub flag.
  static Result<> WriteStamp(db::Executor& ex, const std::string& id, const syncstate::VersionVector& v,
                             const syncstate::ContentHash& h);
  // Marks a live row as trashed and writes (or refreshes) its tombstone, in one transaction.
  Result<> Trash(const std::string& id, const syncstate::VersionVector& v, const std::string& spaceID,
                 const std::string& deletedOn);
  static Result<> Trash(db::Executor& ex, const std::string& id, const syncstate::VersionVector& v,
                        const std::string& spaceID, const std::string& deletedOn);
  // Writes the id's one tombstone: a new one, or the existing one with this vector and
  // deleted_at now.
  static Result<> WriteTombstone(db::Executor& ex, const std::string& id, const syncstate::VersionVector& v,
                                 const std::string& spaceID);
  static Result<> DeleteTombstone(db::Executor& ex, const std::string& id);

  // The trashed row; ErrNotFound unless the row is in the trash.
  Result<Resource> GetTrashed(const std::string& id) { return GetTrashed(db_, id); }
  static Result<Resource> GetTrashed(db::Executor& ex, const std::string& id);
  // Clears the trash marks and writes the vector on a trashed row and drops its tombstone,
  // in one transaction; ErrNotFound when the row is not in the trash.
  Result<> Restore(const std::string& id, const syncstate::VersionVector& v);
  static Result<> Restore(db::Executor& ex, const std::string& id, const syncstate::VersionVector& v);
  // The trashed rows owned by `ownerID` (every owner's when nullopt), latest deletion first.
  Result<std::vector<TrashItem>> ListTrash(const std::optional<std::string>& ownerID);
  // Deletes a trashed row (what hangs off it goes by cascade; the tombstone stays) and
  // returns the storage paths of its attachments. ErrNotFound when it is not in the trash.
  Result<std::vector<std::string>> Purge(const std::string& id);
  // Deletes every row trashed before the cutoff: how many, and their attachments' paths.
  Result<std::pair<int64_t, std::vector<std::string>>> PurgeDeletedBefore(Time cutoff);
  // ErrNotFound when the id has no tombstone.
  Result<Tombstone> GetTombstone(const std::string& id) { return GetTombstone(db_, id); }
  static Result<Tombstone> GetTombstone(db::Executor& ex, const std::string& id);

  Result<bool> IsFavorite(const std::string& resourceID, const std::string& userID);
  Result<> SetFavorite(const std::string& resourceID, const std::string& userID, bool on);
  // Records the view now and keeps only the user's 30 latest.
  Result<> NoteViewed(const std::string& resourceID, const std::string& userID);
  // The user's favourites, latest first, at most `limit`.
  Result<std::vector<std::string>> FavoriteIDs(const std::string& userID, int limit);
  // The user's recently opened resources, latest first, at most `limit`.
  Result<std::vector<std::string>> RecentIDs(const std::string& userID, int limit);

  // Inserts the version; its id and archive time come from the database.
  Result<> InsertConflictVersion(ConflictVersion& v) { return InsertConflictVersion(db_, v); }
  static Result<> InsertConflictVersion(db::Executor& ex, ConflictVersion& v);
  // The resource's archived versions, newest first, with their tag lists unparsed.
  Result<std::vector<ConflictVersion>> ListConflictVersions(const std::string& resourceID);
  // ErrNotFound when the resource has no version with that id.
  Result<ConflictVersion> GetConflictVersion(const std::string& versionID, const std::string& resourceID);

  // The live rows of a space (stubs included) as catalogue entries without tags.
  Result<std::vector<CatalogEntry>> ListCatalog(const std::string& spaceID);
  // The space's tombstones as deleted catalogue entries.
  Result<std::vector<CatalogEntry>> ListTombstones(const std::string& spaceID);
  // The local state of each of these ids that has a row or a tombstone.
  Result<std::map<std::string, LocalState>> LocalStates(const std::vector<std::string>& ids);
  static Result<LocalState> LocalStateOf(db::Executor& ex, const std::string& id);
  // Records the entry's metadata as a stub of the owner in the space: a new row, or the
  // id's row of the same space (live or trashed) overwritten and brought back live.
  // ErrOtherSpace when the id's row belongs to another space.
  static Result<> UpsertStub(db::Executor& ex, const std::string& ownerID, const std::string& spaceID,
                             const CatalogEntry& e);
  // Stores a complete copy with its stamp as given: a new row, or the id's row of the same
  // space overwritten (owner and visibility kept) and brought back live. ErrOtherSpace when
  // the id's row belongs to another space.
  static Result<> PutFull(db::Executor& ex, const Resource& r);
  // Rewrites the vector of the live row; hash, content and stub flag stay.
  static Result<> SetVector(db::Executor& ex, const std::string& id, const syncstate::VersionVector& v);
  // Each of these ids that is live in the space, mapped to whether it is a stub; other ids
  // are absent.
  Result<std::map<std::string, bool>> Presence(const std::vector<std::string>& ids, const std::string& spaceID);

  // Password history. Orders by replaced time are by time, not by the text of the column.
  //
  // Records `envelope` as replaced now and keeps only the `limit` newest rows of that
  // resource and field (newest by replaced time, then id); one transaction.
  Result<> PushPasswordHistory(const std::string& resourceID, const std::string& fieldKey, const std::string& envelope,
                               int limit);
  // Newest first (replaced time, then id, both descending).
  Result<std::vector<PasswordHistoryEntry>> PasswordHistory(const std::string& resourceID, const std::string& fieldKey);
  // Every field's rows of the resource, oldest first.
  Result<std::vector<PasswordHistoryEntry>> AllPasswordHistory(const std::string& resourceID);
  Result<> ForgetPasswordHistory(const std::string& resourceID, const std::string& fieldKey);
  // Inserts a row with the entry's own replaced time (its id is generated).
  Result<> InsertPasswordHistory(const std::string& resourceID, const PasswordHistoryEntry& e);
  // ErrNotFound when there is no row with that id.
  Result<PasswordHistoryEntry> GetPasswordHistoryEntry(const std::string& id);
  // Rows whose envelope names the vault, by resource id, replaced time and id.
  Result<std::vector<PasswordHistoryEntry>> PasswordHistoryInVault(const Context& ctx, const std::string& vaultID);
  // Every trashed row, by id.
  Result<std::vector<Resource>> TrashedResources(const Context& ctx);
  // (resource, top-level member) pairs over every row, trashed ones included, whose value
  // is an object with that vaultId.
  Result<int64_t> CountPasswordFieldsInVault(const Context& ctx, const std::string& vaultID);
  // Writes the live row's type data without the field and forgets the field's history;
  // ErrNotFound when the row is not live. The caller's transaction keeps both together.
  static Result<> WriteClearedPassword(db::Executor& ex, Resource& r, const std::string& fieldKey);
  // In one transaction: new type data for rows still in the trash (others are skipped),
  // then new envelopes for history rows. Neither is restamped.
  Result<> WriteVaultRekey(const std::vector<std::pair<std::string, std::string>>& trashedTypeData,
                           const std::vector<HistoryRekey>& history);

 private:
  db::Database& db_;
};

// The columns every resource read selects, in the order scanResource expects.
extern const char* const kResourceColumns;
Result<Resource> scanResource(const db::Row& row);
// The row, with "no rows" turned into ErrNotFound.
Result<db::Row> rowOrNotFound(Result<db::Row> row);

}  // namespace tw::resources
