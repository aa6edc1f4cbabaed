// File-format icons: which resource serves as the icon of files with a given extension.
// The list is local to this machine and never synced; a row goes with its icon resource.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::fileicons {

inline const Sentinel ErrNotFound{"file format icon not found"};
inline const Sentinel ErrExtensionRequired{"extension is required"};
inline const Sentinel ErrFormatNameRequired{"format name is required"};
inline const Sentinel ErrIconRequired{"an icon resource is required"};
inline const Sentinel ErrExtensionTaken{"this extension already has an icon mapping"};

// One row of file_format_icons.
struct FileFormatIcon {
  std::string ID{};
  std::string Extension{};  // lower case, without a leading dot; unique
  std::string FormatName{};
  std::string Description{};
  std::string IconResourceID{};
  Time CreatedAt{};
  Time UpdatedAt{};
};

nlohmann::ordered_json ToJSON(const FileFormatIcon& icon);

}  // namespace tw::fileicons
