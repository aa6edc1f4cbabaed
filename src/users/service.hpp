// Accounts: sign-in, the first administrator, password changes, and the administration of
// accounts (creation, roles, deletion). Password hashing is deliberately slow; callers run
// those operations on worker threads.
//
// Thread-safety: safe for concurrent use; the delegate is set once at start-up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "auth/caller.hpp"
#include "base/context.hpp"
#include "users/repo.hpp"

namespace tw::users {

class Service {
 public:
  // Checks a sign-in elsewhere when the local check fails (the shared server's upstream).
  using Delegate =
      std::function<Result<User>(const Context&, const std::string& username, const std::string& password)>;

  explicit Service(Repo& repo, int bcryptCost = 10) : repo_(repo), cost_(bcryptCost) {}

  void SetDelegate(Delegate d) { delegate_ = std::move(d); }

  Result<User> Authenticate(const Context& ctx, const std::string& username, const std::string& password);

  struct Session {
    std::string role;
    std::string passwordTag;
  };
  // The account's current role and password tag; ErrNoSuchAccount when it is gone.
  Result<Session> SessionLookup(const std::string& userID);

  // Ok while the node has no account yet; ErrRegistrationClosed once it has one.
  Result<> RegistrationOpen();
  // The first account, an administrator; ErrRegistrationClosed when one already exists.
  Result<User> CreateFirstUser(const std::string& username, const std::string& password,
                               const std::string& displayName);

  // The caller's own account; ErrUserNotFound when it is gone.
  Result<User> Account(const auth::Caller& caller);
  // Changes the caller's own password.
  Result<> ChangePassword(const auth::Caller& caller, const std::string& current, const std::string& next);

  // Administration: the caller's role is checked by the route guard, not here.
  Result<std::vector<User>> List();  // by creation time
  // ErrInvalidRole unless `role` is "admin" or "user"; ErrUsernameTaken.
  Result<User> CreateUser(const std::string& username, const std::string& password, const std::string& displayName,
                          const std::string& role);
  // ErrInvalidRole; ErrDemoteSelf when the caller would give up their own administration.
  Result<> UpdateRole(const auth::Caller& caller, const std::string& id, const std::string& role);
  // ErrDeleteSelf for the caller's own account; ErrUserNotFound.
  Result<> Delete(const auth::Caller& caller, const std::string& id);

 private:
  Repo& repo_;
  const int cost_;
  Delegate delegate_;
};

}  // namespace tw::users
