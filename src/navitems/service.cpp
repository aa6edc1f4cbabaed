/*
 * Checks navigation items against their rules and writes each item with its group memberships and
 * tags. Create and Update turn the Input into a NavItem with fromInput, then run validate and the
 * repo writes in order inside repo_.Atomically, on the Repo that call hands in. Any failed check
 * or write returns its error from that function. List, Delete and Reorder go straight to the repo.
 */
#include "navitems/service.hpp"

#include "base/utf8.hpp"

namespace tw::navitems {
namespace {

// Checks the item about to be written (label trimmed and tag mode defaulted in place)
// against the groups it is to sit in.
Result<> validate(Repo& r, NavItem& item, const std::vector<std::string>& groupIDs) {
  // The label is trimmed before the empty check, so "  Home " is stored as "Home" and "   " fails
  // with ErrLabelRequired.
  item.Label = std::string(utf8::TrimSpace(item.Label));
  if (item.Label.empty()) return Unexpected(ErrLabelRequired);
  if (item.Kind != kKindGroup && item.Kind != kKindLink) return Unexpected(ErrInvalidKind);
  // Only links may name groups; a group given any group id is refused.
  if (item.Kind == kKindGroup && !groupIDs.empty()) return Unexpected(ErrGroupInGroup);
  for (const auto& id : groupIDs) {
    // Each group is looked up through the transaction's repo, and a lookup error such as an
    // unknown id is returned unchanged.
    TW_ASSIGN_OR_RETURN(NavItem group, r.GetByID(id));
    if (group.Kind != kKindGroup) return Unexpected(ErrInvalidGroup);
  }
  // An empty mode becomes kTagModeAny before the check below, so "" passes.
  if (item.TagMode.empty()) item.TagMode = kTagModeAny;
  if (item.TagMode != kTagModeAny && item.TagMode != kTagModeAll) return Unexpected(ErrInvalidTagMode);
  return Ok();
}

// GroupIDs and TagIDs are left out here; SetGroups and SetTags write them after the item row.
NavItem fromInput(const Input& in) {
  return NavItem{.Kind = in.Kind,
                 .Label = in.Label,
                 .TemplateID = in.TemplateID,
                 .DefaultTemplateID = in.DefaultTemplateID,
                 .TagMode = in.TagMode,
                 .Color = in.Color,
                 .SortOrder = in.SortOrder};
}

}  // namespace

Result<ListResult> Service::List() { return repo_.List(); }

Result<NavItem> Service::Create(const Input& in) {
  NavItem item = fromInput(in);
  return repo_.Atomically([&](Repo& r) -> Result<NavItem> {
    TW_TRY(validate(r, item, in.GroupIDs));
    TW_ASSIGN_OR_RETURN(NavItem created, r.Insert(item));
    // Groups and tags need created.ID, which exists only after Insert.
    TW_TRY(r.SetGroups(created.ID, in.GroupIDs));
    TW_TRY(r.SetTags(created.ID, in.TagIDs));
    return created;
  });
}

Result<NavItem> Service::Update(const std::string& id, const Input& in) {
  NavItem item = fromInput(in);
  item.ID = id;
  return repo_.Atomically([&](Repo& r) -> Result<NavItem> {
    TW_ASSIGN_OR_RETURN(NavItem stored, r.GetByID(id));
    // The stored kind replaces the input's, so validate judges group membership by the kind the
    // item really has.
    item.Kind = stored.Kind;
    TW_TRY(validate(r, item, in.GroupIDs));
    TW_ASSIGN_OR_RETURN(NavItem updated, r.Update(item));
    TW_TRY(r.SetGroups(id, in.GroupIDs));
    TW_TRY(r.SetTags(id, in.TagIDs));
    return updated;
  });
}

Result<> Service::Delete(const std::string& id) { return repo_.Delete(id); }

Result<> Service::Reorder(const std::string& id, const std::string& siblingID,
                          const std::optional<std::string>& groupID) {
  // An item swapped with itself is a no-op and never reaches the repo.
  if (id == siblingID) return Ok();
  if (groupID) return repo_.SwapGroupSortOrders(*groupID, id, siblingID);
  return repo_.SwapSortOrders(id, siblingID);
}

}  // namespace tw::navitems
