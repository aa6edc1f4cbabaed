/*
 * Converts nav items and the whole list into the JSON the handlers send. It uses ordered_json so
 * that keys keep the order they were added in.
 */
#include "navitems/model.hpp"

namespace tw::navitems {

nlohmann::ordered_json ToJSON(const NavItem& item) {
  // templateId, defaultTemplateId and color are left out when unset instead of being written as
  // null. tagMode is always written, even when it is empty.
  nlohmann::ordered_json j{{"id", item.ID}, {"kind", item.Kind}, {"label", item.Label}};
  if (item.TemplateID) j["templateId"] = *item.TemplateID;
  if (item.DefaultTemplateID) j["defaultTemplateId"] = *item.DefaultTemplateID;
  j["tagMode"] = item.TagMode;
  if (item.Color) j["color"] = *item.Color;
  j["sortOrder"] = item.SortOrder;
  j["createdAt"] = FormatTime(item.CreatedAt);
  j["updatedAt"] = FormatTime(item.UpdatedAt);
  return j;
}

// The three arrays stay flat: memberships and tag assignments point to items by navItemId instead
// of being nested. Each array keeps the order it has in the ListResult.
nlohmann::ordered_json ToJSON(const ListResult& list) {
  auto items = nlohmann::ordered_json::array();
  for (const NavItem& item : list.Items) items.push_back(ToJSON(item));
  auto memberships = nlohmann::ordered_json::array();
  for (const GroupMembership& m : list.Memberships) {
    memberships.push_back(
        nlohmann::ordered_json{{"navItemId", m.NavItemID}, {"groupId", m.GroupID}, {"sortOrder", m.SortOrder}});
  }
  auto tags = nlohmann::ordered_json::array();
  for (const TagAssignment& t : list.TagIDs) {
    tags.push_back(nlohmann::ordered_json{{"navItemId", t.NavItemID}, {"tagId", t.TagID}});
  }
  return nlohmann::ordered_json{
      {"items", std::move(items)}, {"memberships", std::move(memberships)}, {"tagAssignments", std::move(tags)}};
}

}  // namespace tw::navitems
