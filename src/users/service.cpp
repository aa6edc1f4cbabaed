/*
 * Applies the account rules over Repo: it hashes and checks passwords, validates roles, refuses
 * self-demotion and self-deletion, and translates database errors such as unique violations into
 * the module's sentinels. Authentication tries the local hash first and then the optional
 * delegate.
 */
#include "users/service.hpp"

#include "auth/password.hpp"

namespace tw::users {

namespace {

// Case-sensitive, so "Admin" is rejected.
bool validRole(const std::string& role) { return role == "admin" || role == "user"; }

}  // namespace

// A wrong local password and an unknown name both reach the delegate; only other lookup errors
// return early. Without a delegate, both end as ErrInvalidCredentials, so the answer does not tell
// which failed.
Result<User> Service::Authenticate(const Context& ctx, const std::string& username, const std::string& password) {
  auto user = repo_.GetByUsername(username);
  if (user && auth::CheckPassword(user->PasswordHash, password)) return user;
  if (!user && !Is(user.error(), ErrUserNotFound)) return Unexpected(user.error());
  if (delegate_) return delegate_(ctx, username, password);
  return Unexpected(ErrInvalidCredentials);
}

// Goes through GetByID's cache; the tag derives from the stored hash, so it changes when the
// password does.
Result<Service::Session> Service::SessionLookup(const std::string& userID) {
  auto user = repo_.GetByID(userID);
  if (!user) {
    if (Is(user.error(), ErrUserNotFound)) return Unexpected(ErrNoSuchAccount);
    return Unexpected(user.error());
  }
  return Session{user->Role, auth::PasswordTag(user->PasswordHash)};
}

Result<> Service::RegistrationOpen() {
  TW_ASSIGN_OR_RETURN(int64_t count, repo_.Count(), "count users: %w");
  if (count > 0) return Unexpected(ErrRegistrationClosed);
  return Ok();
}

// Hashing runs before the insert; InsertFirst returning false means another account already
// existed, which the insert itself checked.
Result<User> Service::CreateFirstUser(const std::string& username, const std::string& password,
                                      const std::string& displayName) {
  TW_ASSIGN_OR_RETURN(std::string hash, auth::HashPassword(password, cost_));
  User u{.Username = username, .PasswordHash = hash, .DisplayName = displayName, .Role = "admin"};
  auto inserted = repo_.InsertFirst(u);
  if (!inserted) {
    if (db::IsUniqueViolation(inserted.error())) return Unexpected(ErrUsernameTaken);
    return Unexpected(inserted.error());
  }
  if (!*inserted) return Unexpected(ErrRegistrationClosed);
  return u;
}

Result<User> Service::CreateUser(const std::string& username, const std::string& password,
                                 const std::string& displayName, const std::string& role) {
  // The role is checked before the costly hash, so a bad role costs no hashing.
  if (!validRole(role)) return Unexpected(ErrInvalidRole);
  TW_ASSIGN_OR_RETURN(std::string hash, auth::HashPassword(password, cost_));
  auto user = repo_.Insert(User{.Username = username, .PasswordHash = hash, .DisplayName = displayName, .Role = role});
  if (!user && db::IsUniqueViolation(user.error())) return Unexpected(ErrUsernameTaken);
  return user;
}

Result<User> Service::Account(const auth::Caller& caller) { return repo_.GetByID(caller.userID); }

// The current password is verified before the length rule, so a wrong current password with a
// short new one reports ErrWrongCurrentPassword. The length counts bytes: a three-character CJK
// password is nine bytes and passes.
Result<> Service::ChangePassword(const auth::Caller& caller, const std::string& current, const std::string& next) {
  TW_ASSIGN_OR_RETURN(User user, repo_.GetByID(caller.userID));
  if (!auth::CheckPassword(user.PasswordHash, current)) return Unexpected(ErrWrongCurrentPassword);
  if (next.size() < 8) return Unexpected(ErrPasswordTooShort);
  TW_ASSIGN_OR_RETURN(std::string hash, auth::HashPassword(next, cost_));
  return repo_.SetPassword(caller.userID, hash);
}

Result<std::vector<User>> Service::List() { return repo_.List(); }

Result<> Service::UpdateRole(const auth::Caller& caller, const std::string& id, const std::string& role) {
  if (!validRole(role)) return Unexpected(ErrInvalidRole);
  if (id == caller.userID && role != "admin") return Unexpected(ErrDemoteSelf);
  return repo_.UpdateRole(id, role);
}

Result<> Service::Delete(const auth::Caller& caller, const std::string& id) {
  if (id == caller.userID) return Unexpected(ErrDeleteSelf);
  return repo_.Delete(id);
}

}  // namespace tw::users
