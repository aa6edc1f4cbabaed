/*
 * Builds the JSON answers for tags with ordered_json, so members appear in the order written here.
 * A tag leaves out lastUsedAt when unset, and the list gives tags and parent edges as two arrays.
 */
#include "tags/model.hpp"

namespace tw::tags {

nlohmann::ordered_json ToJSON(const Tag& t) {
  nlohmann::ordered_json j{{"id", t.ID},
                           {"name", t.Name},
                           {"description", t.Description},
                           {"color", t.Color},
                           {"resourceCount", t.ResourceCount}};
  if (t.LastUsedAt) j["lastUsedAt"] = FormatTime(*t.LastUsedAt);
  return j;
}

nlohmann::ordered_json ToJSON(const ListResult& r) {
  auto tags = nlohmann::ordered_json::array();
  for (const Tag& t : r.Tags) tags.push_back(ToJSON(t));
  auto parents = nlohmann::ordered_json::array();
  for (const TagParent& p : r.Parents) {
    // Each edge is its own object of tag and parent id, so a tag under several parents appears
    // once per parent.
    parents.push_back(nlohmann::ordered_json{{"tagId", p.TagID}, {"parentId", p.ParentID}});
  }
  return nlohmann::ordered_json{{"tags", std::move(tags)}, {"parents", std::move(parents)}};
}

}  // namespace tw::tags
