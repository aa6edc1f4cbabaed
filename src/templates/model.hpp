// Templates: the typed forms that resources follow, their fields and the fourteen field types.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/time.hpp"
#include "db/db.hpp"

namespace tw::templates {

inline const Sentinel ErrNotFound{"template not found"};
inline const Sentinel ErrNameRequired{"template name is required"};
inline const Sentinel ErrNoFields{"template must have at least one field"};
inline const Sentinel ErrFieldKeyLabel{"each field needs a key and a label"};
// Their messages name the key or type: "duplicate field key: url".
inline const Sentinel ErrDuplicateFieldKey{"duplicate field key"};
inline const Sentinel ErrInvalidFieldType{"invalid field type"};
inline const Sentinel ErrNameTaken{"template name already taken"};
inline const Sentinel ErrInUse{"template is in use by existing resources"};
// A field's reference template or the icon resource names no row.
inline const Sentinel ErrBadReference{"referenced template or icon resource does not exist"};
inline const Sentinel ErrIDRequired{"CreateWithID needs an id"};

using FieldType = std::string;

inline constexpr std::string_view kFieldText = "text";
inline constexpr std::string_view kFieldTextarea = "textarea";
inline constexpr std::string_view kFieldMarkdown = "markdown";
inline constexpr std::string_view kFieldCode = "code";
inline constexpr std::string_view kFieldURL = "url";
inline constexpr std::string_view kFieldNumber = "number";
inline constexpr std::string_view kFieldSelect = "select";
inline constexpr std::string_view kFieldStringList = "stringlist";
inline constexpr std::string_view kFieldSecret = "secret";
inline constexpr std::string_view kFieldPassword = "password";
inline constexpr std::string_view kFieldReference = "reference";
inline constexpr std::string_view kFieldImage = "image";
inline constexpr std::string_view kFieldFile = "file";
inline constexpr std::string_view kFieldVideo = "video";

// Exactly the valid field types; the same set the database's check constraint allows.
inline constexpr std::array<std::string_view, 14> kFieldTypes = {
    kFieldText,       kFieldTextarea, kFieldMarkdown, kFieldCode,      kFieldURL,   kFieldNumber, kFieldSelect,
    kFieldStringList, kFieldSecret,   kFieldPassword, kFieldReference, kFieldImage, kFieldFile,   kFieldVideo};

bool IsValidFieldType(std::string_view t);

using StringList = std::vector<std::string>;

// The database form of a string list: a JSON array as text ("[]" when empty).
std::string StringListToDB(const StringList& list);
// Reads a stored string list: NULL gives an empty list, text or bytes must hold a JSON
// array of strings; any other stored type fails with
// "templates: unsupported Scan type %T for StringList".
Result<StringList> StringListFromDB(const db::Value& v);

// One row of template_fields. (Members are value-initialised with {} so that designated
// initialisers may leave any of them out.)
struct Field {
  std::string ID{};
  std::string TemplateID{};
  std::string Key{};    // the key of the value in a resource's type data
  std::string Label{};  // shown to people and named in validation messages
  FieldType Type{};
  StringList Options{};
  bool Required = false;
  int64_t SortOrder = 0;  // 0-based position, rewritten on every save
  std::optional<std::string> ReferenceTemplateID{};
};

// One row of templates with its fields in order.
struct Template {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Icon{};
  std::optional<std::string> IconResourceID{};
  bool AllowsAttachments = false;
  bool Enabled = true;
  Time CreatedAt{};
  Time UpdatedAt{};
  std::vector<Field> Fields{};

  // The first field of that type in field order, or null.
  const Field* FieldByType(std::string_view type) const;
};

nlohmann::ordered_json ToJSON(const Field& f);
nlohmann::ordered_json ToJSON(const Template& t);

}  // namespace tw::templates
