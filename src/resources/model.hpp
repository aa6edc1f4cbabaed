// The resource: one record of the catalogue, its JSON forms and the module's errors.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "syncstate/content_hash.hpp"
#include "syncstate/version_vector.hpp"

namespace tw::resources {

inline const Sentinel ErrNotFound{"resource not found"};
inline const Sentinel ErrForbidden{"forbidden"};
inline const Sentinel ErrInvalidTemplate{"invalid template"};
inline const Sentinel ErrInvalidInput{"invalid input"};
inline const Sentinel ErrDuplicateID{"a resource with this id already exists"};
inline const Sentinel ErrForeignMachine{
    "this was encrypted on another machine, which is the only place it can be read"};
inline const Sentinel ErrVersionOfOtherSpace{"that version belongs to another account's copy"};
inline const Sentinel ErrNoSecretField{"this resource's template has no secret field"};

// Tag names one create or update may give a resource; each name re-indexes the resource
// for search, so an unbounded list would be unbounded work inside one transaction.
inline constexpr size_t kMaxTags = 100;

// Days a trashed resource is kept before it is purged for good.
inline constexpr int kTrashRetentionDays = 30;

// Eight U+2022 characters: what a stored secret reads as.
inline constexpr std::string_view kMask = "••••••••";

struct Resource {
  std::string ID;
  std::string Title;
  std::string TemplateID;
  std::string Description;
  std::string TypeData;  // the stored form: compact, keys sorted; "" reads as empty
  std::string OwnerID;
  std::string SpaceID;
  std::string Visibility;
  std::optional<std::string> IconResourceID;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<std::vector<std::string>> Tags;  // absent until filled
  syncstate::VersionVector VersionVector;
  syncstate::ContentHash ContentHash;
  bool IsStub = false;
  // Listed resources are read without their sync stamp; their vector is written as null.
  bool HasStamp = true;
};

struct ListFilter {
  std::string TemplateID;
  std::optional<std::vector<std::string>> TemplateIDs;
  std::vector<std::string> Tags;
  std::string TagMode;
  std::string Query;
  std::string Visibility;
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::optional<std::vector<std::string>> IDs;
};

// A resource in the trash, as the trash list shows it.
struct TrashItem {
  std::string ID;
  std::string Title;
  std::string TemplateID;
  std::string Description;
  std::string SpaceID;
  std::string OwnerID;
  bool IsStub = false;
  Time UpdatedAt;
  Time DeletedAt;
  std::string DeletedOn;  // "" when deleted here; else the device whose deletion was applied
};

// The record that a resource was deleted, kept for the space's other devices.
struct Tombstone {
  std::string ResourceID;
  std::string SpaceID;
  syncstate::VersionVector VersionVector;
  Time DeletedAt;
};

// A copy of a resource that lost a conflict or was replaced by an earlier version.
struct ConflictVersion {
  std::string ID{};
  std::string ResourceID{};
  std::string SpaceID{};
  std::string Side{};  // "local" or "remote"
  std::string FromDevice{};
  std::string Title{};
  std::string Description{};
  std::string TypeData{};  // as stored (secrets still sealed); never sent
  std::string TagsJSON{};  // a JSON array of tag names
  int64_t Attachments = 0;
  syncstate::ContentHash ContentHash{};
  syncstate::VersionVector VersionVector{};
  Time ArchivedAt{};
  std::optional<std::vector<std::string>> Tags{};
};

// One hit of the ranked search.
struct SearchHit {
  std::string ID{};
  std::string Title{};
  std::string TemplateID{};
  std::string TemplateName{};
  std::string TemplateIcon{};
  std::optional<std::string> IconResourceID{};
  std::string SpaceID{};
  std::vector<std::string> Tags{};
  std::string Where{};
  std::string Snippet{};
};

std::string ToJSON(const TrashItem& t);
// Without the type data.
std::string ToJSON(const ConflictVersion& v);
std::string ToJSON(const SearchHit& h);

// The JSON of a resource (type data inserted as stored; an empty one as null).
std::string ToJSON(const Resource& r);
// The same with `favorite`, as GET /api/resources/:id answers it.
std::string DetailJSON(const Resource& r, bool favorite);

struct CreateInput {
  std::string ID;
  std::string Title;
  std::string TemplateID;
  std::string Description;
  std::string Visibility;
  std::string TypeData;  // raw JSON as submitted; "" when absent
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::string> IconResourceID;
  std::string SpaceID;
};

struct UpdateInput {
  std::string Title;
  std::string Description;
  std::string Visibility;
  std::string TypeData;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::string> IconResourceID;
};

// True for a lowercase 8-4-4-4-12 UUID and nothing else.
bool IsLowercaseUUID(std::string_view id);

}  // namespace tw::resources
