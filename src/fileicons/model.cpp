/*
 * Serialises an icon with ordered_json, so keys appear in the order written here, with camel-case
 * names matching the request keys, and times formatted by FormatTime.
 */
#include "fileicons/model.hpp"

namespace tw::fileicons {

nlohmann::ordered_json ToJSON(const FileFormatIcon& icon) {
  return nlohmann::ordered_json{{"id", icon.ID},
                                {"extension", icon.Extension},
                                {"formatName", icon.FormatName},
                                {"description", icon.Description},
                                {"iconResourceId", icon.IconResourceID},
                                {"createdAt", FormatTime(icon.CreatedAt)},
                                {"updatedAt", FormatTime(icon.UpdatedAt)}};
}

}  // namespace tw::fileicons
