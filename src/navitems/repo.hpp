// Statements over nav_items, nav_item_groups and nav_item_tags.
//
// A Repo over the database runs each call on its own; Atomically hands a callback a Repo
// whose statements all belong to one transaction (that Repo must not call Atomically).
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "db/db.hpp"
#include "navitems/model.hpp"

namespace tw::navitems {

class Repo {
 public:
  explicit Repo(db::Database& db) : db_(&db), ex_(db) {}

  template <class F>
  auto Atomically(F&& fn) -> std::invoke_result_t<F&, Repo&> {
    return db_->Transaction([&](db::Tx& tx) {
      Repo in(tx);
      return fn(in);
    });
  }

  // Every item and every membership by sort order, and every tag assignment.
  Result<ListResult> List();
  // ErrNotFound when no item has that id.
  Result<NavItem> GetByID(const std::string& id);
  // A new item with the given kind, label, templates, tag mode, colour and sort order; the
  // database mints its id and times.
  Result<NavItem> Insert(const NavItem& item);
  // Rewrites label, templates, tag mode, colour and sort order of item.ID and stamps
  // updated_at; answers the stored row. ErrNotFound when there is no such item.
  Result<NavItem> Update(const NavItem& item);
  // Leaves the item in exactly these groups: memberships not asked for go, those that stay
  // keep their position, and each new one goes to the end of its group.
  Result<> SetGroups(const std::string& itemID, const std::vector<std::string>& groupIDs);
  // Replaces the item's tag assignments with these tags (repeats ignored).
  Result<> SetTags(const std::string& itemID, const std::vector<std::string>& tagIDs);
  // ErrNotFound when there is no such item; memberships and tag assignments go by cascade.
  Result<> Delete(const std::string& id);
  // Swaps the top-level sort orders of two items; fails when either is missing.
  Result<> SwapSortOrders(const std::string& a, const std::string& b);
  // Swaps the positions of two items inside one group; fails when either is not in it.
  Result<> SwapGroupSortOrders(const std::string& groupID, const std::string& a, const std::string& b);

 private:
  explicit Repo(db::Tx& tx) : db_(nullptr), ex_(tx) {}

  db::Database* db_;  // null for a Repo inside a transaction
  db::Executor& ex_;
};

}  // namespace tw::navitems
