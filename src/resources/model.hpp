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
