// Statements over resources and the rows that hang off them.
#pragma once

#include <string>

#include "db/db.hpp"
#include "resources/model.hpp"

namespace tw::resources {

class Repo {
 public:
  explicit Repo(db::Database& db) : db_(db) {}

  // Inserts the row (its ID generated when empty) and reads back id and times. A taken id
  // is a unique violation.
  Result<> Create(Resource& r);
  // The live row; ErrNotFound when there is none or it is in the trash.
  Result<Resource> GetByID(const std::string& id);
  // Rewrites title, description, type data, visibility, icon and updated_at of a live row.
  Result<> Update(Resource& r);
  // Writes the sync stamp on the live row and clears the stub flag.
  Result<> WriteStamp(const std::string& id, const syncstate::VersionVector& v, const syncstate::ContentHash& h);
  // Marks a live row as trashed and writes (or refreshes) its tombstone, in one transaction.
  Result<> Trash(const std::string& id, const syncstate::VersionVector& v, const std::string& spaceID,
                 const std::string& deletedOn);

  Result<bool> IsFavorite(const std::string& resourceID, const std::string& userID);
  // Records the view now and keeps only the user's 30 latest.
  Result<> NoteViewed(const std::string& resourceID, const std::string& userID);

  db::Database& database() { return db_; }

 private:
  db::Database& db_;
};

// The columns every resource read selects, in the order scanResource expects.
extern const char* const kResourceColumns;
Result<Resource> scanResource(const db::Row& row);

}  // namespace tw::resources

namespace tw::resources {
// The filtered list as one statement: live rows the caller may read (all of them when
// `seeEverything`), newest first. Rows come without their sync stamp.
Result<std::vector<Resource>> ListResources(db::Database& db, const ListFilter& f, const std::string& userID,
                                            bool seeEverything);
}  // namespace tw::resources
