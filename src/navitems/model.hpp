// Navigation items: the sidebar's groups and links. A link stands for a filtered view of
// resources (by template and/or tags) and may sit in several groups, with its own position
// in each. The list is local to this machine and never synced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::navitems {

inline const Sentinel ErrNotFound{"nav item not found"};
inline const Sentinel ErrLabelRequired{"label is required"};
inline const Sentinel ErrInvalidKind{"kind must be 'group' or 'link'"};
inline const Sentinel ErrGroupInGroup{"a group cannot belong to another group"};
inline const Sentinel ErrInvalidGroup{"groupIds must reference existing groups"};
inline const Sentinel ErrInvalidTagMode{"tagMode must be 'any' or 'all'"};

inline constexpr std::string_view kKindGroup = "group";
inline constexpr std::string_view kKindLink = "link";
inline constexpr std::string_view kTagModeAny = "any";
inline constexpr std::string_view kTagModeAll = "all";

// One row of nav_items.
struct NavItem {
  std::string ID{};
  std::string Kind{};                              // "group" or "link"
  std::string Label{};                             // trimmed, never empty
  std::optional<std::string> TemplateID{};         // a link's template filter
  std::optional<std::string> DefaultTemplateID{};  // preselected for a resource created from the link
  std::string TagMode{};                           // "any" or "all" of the link's tags
  std::optional<std::string> Color{};
  int64_t SortOrder = 0;  // position at the top level
  Time CreatedAt{};
  Time UpdatedAt{};
};

// One row of nav_item_groups: the item's position inside one group.
struct GroupMembership {
  std::string NavItemID{};
  std::string GroupID{};
  int64_t SortOrder = 0;
};

// One row of nav_item_tags.
struct TagAssignment {
  std::string NavItemID{};
  std::string TagID{};
};

struct ListResult {
  std::vector<NavItem> Items{};                // by sort order
  std::vector<GroupMembership> Memberships{};  // by sort order
  std::vector<TagAssignment> TagIDs{};
};

nlohmann::ordered_json ToJSON(const NavItem& item);
nlohmann::ordered_json ToJSON(const ListResult& list);

}  // namespace tw::navitems
