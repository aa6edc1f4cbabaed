/*
 * Turns a Vault into the JSON the vault handlers send. ordered_json keeps the keys in the order
 * written, and FormatTime formats every time.
 */
#include "vaults/model.hpp"

namespace tw::vaults {

nlohmann::ordered_json ToJSON(const Vault& v) {
  nlohmann::ordered_json j{{"id", v.ID},
                           {"name", v.Name},
                           {"description", v.Description},
                           {"isDefault", v.IsDefault},
                           {"createdAt", FormatTime(v.CreatedAt)},
                           {"updatedAt", FormatTime(v.UpdatedAt)}};
  if (v.DeletedAt) j["deletedAt"] = FormatTime(*v.DeletedAt);
  return j;
}

}  // namespace tw::vaults
