// Modules: named bundles of templates. The built-in ones ship with the schema's seed
// templates; others arrive as module files (packages) uploaded by users.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tw::modules {

inline const Sentinel ErrInvalidModule{"modules: invalid module file"};
inline const Sentinel ErrNoSuchModule{"modules: no such module"};
inline const Sentinel ErrNotYours{"modules: not yours to change"};

inline constexpr std::string_view kCustom = "custom";
inline constexpr std::string_view kSourceBuiltin = "builtin";
inline constexpr std::string_view kSourceUploaded = "uploaded";
inline constexpr std::string_view kDefaultIcon = "🧩";

// A module file is read up to one byte more than this, so that a larger one is recognised.
inline constexpr size_t kMaxManifestBytes = 256 * 1024;
inline constexpr int kManifestFormat = 1;
inline constexpr size_t kMaxTemplates = 20;
inline constexpr size_t kMaxFields = 60;
inline constexpr size_t kMaxOptions = 200;

// Members are value-initialised with {} so that designated initialisers may leave any out.
struct Module {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Icon{};
  std::vector<std::string> TemplateIDs{};
  bool Core = false;
  std::string Source{};
  std::string Version{};
  std::string Author{};
  std::string UploadedBy{};  // the uploader's user id; never sent
};

nlohmann::ordered_json ToJSON(const Module& m);

struct ManifestField {
  std::string Key{};
  std::string Label{};
  std::string Type{};
  std::vector<std::string> Options{};
  bool Required = false;
};

struct ManifestTemplate {
  std::string Key{};
  std::string Name{};
  std::string Icon{};
  std::string Description{};
  bool AllowsAttachments = false;
  std::vector<ManifestField> Fields{};
};

struct Manifest {
  int64_t Format = 0;
  std::string ID{};
  std::string Name{};
  std::string Icon{};
  std::string Description{};
  std::string Version{};
  std::string Author{};
  std::vector<ManifestTemplate> Templates{};
};

// The module file's form, members in the file's order; empty optional members left out.
nlohmann::ordered_json ToJSON(const Manifest& m);

// Decodes a module file without validating it; unknown members and wrong types are refused.
Result<Manifest> DecodeManifest(std::string_view bytes);

// Decodes and validates a module file, trimming names and labels and filling in icons.
// Every refusal wraps ErrInvalidModule with the reason, in the node's own words.
Result<Manifest> ParseManifest(std::string_view bytes);

// Whether `id` is a built-in module's id or "custom".
bool IsBuiltinID(std::string_view id);

// The id of a module's template: a name-based UUID of "<module id>/<template key>", so the
// same file gives the same template ids on every node.
std::string TemplateID(std::string_view moduleID, std::string_view templateKey);

// The built-in modules in registry order, then "custom".
const std::vector<Module>& Builtins();
const Module& CustomModule();

}  // namespace tw::modules
