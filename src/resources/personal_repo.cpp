// Each user's favourites and recently opened resources: local to this node, never synced.
#include "resources/repo.hpp"

namespace tw::resources {
namespace {

// Stops at the first row that fails to scan and returns that error.
Result<std::vector<std::string>> scanIDs(const std::vector<db::Row>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::string id;
    TW_TRY(row.Scan(id));
    out.push_back(std::move(id));
  }
  return out;
}

}  // namespace

// COUNT always yields one row, so an unmarked pair gives false rather than a no-rows error.
Result<bool> Repo::IsFavorite(const std::string& resourceID, const std::string& userID) {
  TW_ASSIGN_OR_RETURN(db::Row row, db_.QueryRow("SELECT COUNT(*) FROM resource_favorites "
                                                "WHERE user_id = ?1 AND resource_id = ?2",
                                                userID, resourceID));
  return row.Int(0) > 0;
}

Result<> Repo::SetFavorite(const std::string& resourceID, const std::string& userID, bool on) {
  if (on) {
    // Marking twice does nothing the second time and still succeeds.
    TW_TRY(db_.Exec("INSERT INTO resource_favorites (user_id, resource_id) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
                    userID, resourceID));
  } else {
    // Unmarking an absent pair deletes nothing and still succeeds.
    TW_TRY(db_.Exec("DELETE FROM resource_favorites WHERE user_id = ?1 AND resource_id = ?2", userID, resourceID));
  }
  return Ok();
}

Result<> Repo::NoteViewed(const std::string& resourceID, const std::string& userID) {
  // Upsert and trim run in one transaction, so the user's list never stays above 30 rows.
  return db_.Transaction([&](db::Tx& tx) -> Result<> {
    TW_TRY(
        tx.Exec("INSERT INTO resource_views (user_id, resource_id, viewed_at) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (user_id, resource_id) DO UPDATE SET viewed_at = excluded.viewed_at",
                userID, resourceID, Now()));
    // The trim uses the same ordering as RecentIDs, with resource_id breaking ties, so equal
    // timestamps still keep a fixed set of 30.
    TW_TRY(
        tx.Exec("DELETE FROM resource_views WHERE user_id = ?1 AND resource_id NOT IN "
                "(SELECT resource_id FROM resource_views WHERE user_id = ?1 "
                "ORDER BY viewed_at DESC, resource_id LIMIT 30)",
                userID));
    return Ok();
  });
}

Result<std::vector<std::string>> Repo::FavoriteIDs(const std::string& userID, int limit) {
  // Newest marks first; resource_id orders marks made at the same instant.
  TW_ASSIGN_OR_RETURN(auto rows, db_.Query("SELECT resource_id FROM resource_favorites WHERE user_id = ?1 "
                                           "ORDER BY created_at DESC, resource_id LIMIT ?2",
                                           userID, limit));
  return scanIDs(rows);
}

Result<std::vector<std::string>> Repo::RecentIDs(const std::string& userID, int limit) {
  TW_ASSIGN_OR_RETURN(auto rows, db_.Query("SELECT resource_id FROM resource_views WHERE user_id = ?1 "
                                           "ORDER BY viewed_at DESC, resource_id LIMIT ?2",
                                           userID, limit));
  return scanIDs(rows);
}

}  // namespace tw::resources
