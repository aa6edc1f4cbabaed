// Tags: named labels in a hierarchy where a tag may sit under several parents (a directed
// graph without cycles), carried by resources by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::tags {

inline const Sentinel ErrNotFound{"tag not found"};
inline const Sentinel ErrNameRequired{"tag name is required"};
inline const Sentinel ErrParentNotFound{"parent tag not found"};
inline const Sentinel ErrCycle{"that would make a tag its own ancestor"};
inline const Sentinel ErrNameTaken{"tag name already taken"};
inline const Sentinel ErrTooManyLinks{"a tag takes at most 100 parent ids and 100 child ids at once"};

// Parent ids, and child ids, one create or update may name: each pair of them costs a
// walk of the hierarchy.
inline constexpr size_t kMaxLinks = 100;

inline constexpr const char* kDefaultColor = "#6b7280";

struct Tag {
  std::string ID{};
  std::string Name{};  // unique, compared exactly
  std::string Description{};
  std::string Color{};
  // Resources carrying this tag or any tag below it; filled by the list only.
  int64_t ResourceCount = 0;
  // The last time a resource was given this tag by name.
  std::optional<Time> LastUsedAt{};
};

// One edge: TagID sits under ParentID.
struct TagParent {
  std::string TagID{};
  std::string ParentID{};
};

struct ListResult {
  std::vector<Tag> Tags{};           // by name
  std::vector<TagParent> Parents{};  // every edge, in no particular order
};

nlohmann::ordered_json ToJSON(const Tag& t);
nlohmann::ordered_json ToJSON(const ListResult& r);

}  // namespace tw::tags
