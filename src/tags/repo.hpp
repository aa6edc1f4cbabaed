// Statements over tags, tag_parents and resource_tags.
//
// A Repo over the database runs each call on its own; Atomically hands a callback a Repo
// whose statements all belong to one transaction (that Repo must not call Atomically).
#pragma once

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "db/db.hpp"
#include "tags/model.hpp"

namespace tw::tags {

class Repo {
 public:
  explicit Repo(db::Database& db) : db_(&db), ex_(db) {}
  // A Repo whose statements belong to a transaction another module runs.
  explicit Repo(db::Tx& tx) : db_(nullptr), ex_(tx) {}

  template <class F>
  auto Atomically(F&& fn) -> std::invoke_result_t<F&, Repo&> {
    return db_->Transaction([&](db::Tx& tx) {
      Repo in(tx);
      return fn(in);
    });
  }

  // Every tag by name with its count over the hierarchy, and every edge.
  Result<ListResult> List();
  // One tag without its count; ErrNotFound when missing.
  Result<Tag> GetByID(const std::string& id);
  // True when making parentID a parent of tagID would close a cycle: the two are the same
  // tag, or tagID is already among parentID's ancestors.
  Result<bool> WouldCreateCycle(const std::string& tagID, const std::string& parentID);
  // Puts each listed tag under the parent, keeping edges that exist; one transaction.
  Result<> AddParents(const std::vector<std::string>& tagIDs, const std::string& parentID);
  // A new tag; a taken name is a unique violation.
  Result<Tag> Insert(const std::string& name, const std::string& description, const std::string& color);
  // Rewrites name, description and colour; ErrNotFound when there is no such tag.
  Result<Tag> Update(const std::string& id, const std::string& name, const std::string& description,
                     const std::string& color);
  // Replaces every parent edge of the tag with edges to these parents.
  Result<> SetParents(const std::string& tagID, const std::vector<std::string>& parentIDs);
  // ErrNotFound when there is no such tag.
  Result<> Delete(const std::string& id);
  // The id of the tag with exactly this name, created if missing; either way its
  // last_used_at becomes now.
  Result<std::string> Use(const std::string& name);
  // Replaces the resource's tag links with these tags.
  Result<> ReplaceResourceTags(const std::string& resourceID, const std::vector<std::string>& tagIDs);
  // Tag names of the resource, by name.
  Result<std::vector<std::string>> TagsForResource(const std::string& resourceID);
  // Resource id to its tag names; resources without tags are absent.
  Result<std::map<std::string, std::vector<std::string>>> TagsForResources(const std::vector<std::string>& resourceIDs);

 private:
  Result<> addParent(const std::string& tagID, const std::string& parentID);

  db::Database* db_;  // null for a Repo inside a transaction
  db::Executor& ex_;
};

}  // namespace tw::tags
