/*
 * Serializes an account to the JSON object sent in answers, with timestamps formatted as strings.
 */
#include "users/model.hpp"

#include "base/rawjson.hpp"

namespace tw::users {

// Writes neither PasswordHash nor UpstreamID; the key names are what clients read.
std::string ToJSON(const User& u) {
  return std::move(rawjson::ObjectWriter()
                       .String("id", u.ID)
                       .String("username", u.Username)
                       .String("displayName", u.DisplayName)
                       .String("role", u.Role)
                       .Bool("mustChangePassword", u.MustChangePassword)
                       .String("createdAt", FormatTime(u.CreatedAt))
                       .String("updatedAt", FormatTime(u.UpdatedAt)))
      .Finish();
}

}  // namespace tw::users
