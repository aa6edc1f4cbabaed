// The rules over navigation items: labels, kinds, which groups an item may sit in, tag
// modes; writes of an item, its groups and its tags as one transaction.
//
// Thread-safety: safe for concurrent use; the checks of a write run in its transaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "navitems/repo.hpp"

namespace tw::navitems {

// What create and update are given. An empty optional text is stored as empty text.
struct Input {
  std::string Kind{};
  std::string Label{};
  std::optional<std::string> TemplateID{};
  std::optional<std::string> DefaultTemplateID{};
  std::vector<std::string> TagIDs{};
  std::string TagMode{};  // "" means "any"
  std::optional<std::string> Color{};
  int64_t SortOrder = 0;
  std::vector<std::string> GroupIDs{};
};

class Service {
 public:
  explicit Service(Repo& repo) : repo_(repo) {}

  Result<ListResult> List();
  // A new item at the end of each requested group, with its tags. ErrLabelRequired,
  // ErrInvalidKind, ErrGroupInGroup, ErrNotFound (a group id naming no item),
  // ErrInvalidGroup, ErrInvalidTagMode.
  Result<NavItem> Create(const Input& in);
  // Rewrites the item; its kind stays as stored whatever `in` says. Answers the item as
  // stored, times included. The errors of Create, and ErrNotFound for the item itself.
  Result<NavItem> Update(const std::string& id, const Input& in);
  Result<> Delete(const std::string& id);
  // Swaps the positions of the item and its sibling: inside the group when one is given,
  // at the top level otherwise. Nothing happens when the two are the same; a missing row
  // fails with the database's error (not ErrNotFound).
  Result<> Reorder(const std::string& id, const std::string& siblingID, const std::optional<std::string>& groupID);

 private:
  Repo& repo_;
};

}  // namespace tw::navitems
