#include "users/model.hpp"

namespace tw::users {

nlohmann::ordered_json ToJSON(const User& u) {
  return nlohmann::ordered_json{{"id", u.ID},
                                {"username", u.Username},
                                {"displayName", u.DisplayName},
                                {"role", u.Role},
                                {"mustChangePassword", u.MustChangePassword},
                                {"createdAt", FormatTime(u.CreatedAt)},
                                {"updatedAt", FormatTime(u.UpdatedAt)}};
}

}  // namespace tw::users
