// Statements over the table `attachments`. Thread-safe (the database is).
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "attachments/model.hpp"
#include "db/db.hpp"

namespace tw::attachments {

class Repo {
 public:
  explicit Repo(db::Database& db) : db_(db) {}

  // Inserts the row and reads back its generated id and upload time.
  Result<> Create(Attachment& a);
  // Create for a record received from a peer: an uploader who is no user here (a user id of
  // the peer's node) is recorded as the owner of the attachment's resource.
  Result<> CreateReceived(Attachment& a);
  // Create, first removing the row the record's field already has, in one transaction;
  // the storage key of the removed row, if there was one.
  Result<std::optional<std::string>> CreateReplacingField(Attachment& a);
  Result<Attachment> GetByID(const std::string& id);
  Result<Attachment> GetByResourceAndField(const std::string& resourceID, const std::string& fieldKey);
  // Oldest first.
  Result<std::vector<Attachment>> ListByResource(const std::string& resourceID);
  Result<Attachment> FindByContentHash(const std::string& hash);
  // The raw content digests of the resource's rows that have one.
  Result<std::vector<std::string>> ContentHashesForResource(const std::string& resourceID);
  // The same through another module's transaction.
  static Result<std::vector<std::string>> ContentHashesForResource(db::Executor& ex, const std::string& resourceID);
  // How many rows name this storage key.
  Result<int64_t> References(const std::string& storageKey);
  // Every storage key some row names, trashed resources' rows included.
  Result<std::unordered_set<std::string>> StorageKeys();
  Result<> Delete(const std::string& id);

 private:
  db::Database& db_;
};

}  // namespace tw::attachments
