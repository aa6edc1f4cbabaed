/*
 * Serves the HTTP side of accounts: registration, sign-in, sign-out, the caller's own account,
 * password changes, and an admin's list, creation, role change and deletion of users. Each handler
 * binds and checks the JSON body through a Binder, calls the users service, and answers either
 * JSON or an error through writeServiceError, which maps this module's sentinels to statuses using
 * kErrors. A successful sign-in, registration or password change sets an auth cookie through
 * issueSession. Login asks the throttle before it authenticates and reports the outcome back to
 * it. Routes that hash passwords run in blocking mode, and the others run inline.
 */
#include "users/handlers.hpp"

#include "base/rawjson.hpp"

#include "auth/cookie.hpp"
#include "auth/password.hpp"
#include "auth/request_values.hpp"
#include "base/log.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"

namespace tw::users {
namespace {

struct registerRequest {
  std::string Username, Password, DisplayName;
};
struct loginRequest {
  std::string Username, Password;
};
struct createUserRequest {
  std::string Username, Password, DisplayName, Role;
};
struct updateRoleRequest {
  std::string Role;
};
struct changePasswordRequest {
  std::string CurrentPassword, NewPassword;
};

// The tag strings are validation rules checked at bind time, so a username of 2 or 65 characters,
// or a password under 8, is refused before the service runs.
const http::Binder<registerRequest> kRegister(
    "registerRequest", {http::Field("Username", "username", &registerRequest::Username, "required,min=3,max=64"),
                        http::Field("Password", "password", &registerRequest::Password, "required,min=8"),
                        http::Field("DisplayName", "displayName", &registerRequest::DisplayName, "required")});
const http::Binder<loginRequest> kLogin("loginRequest",
                                        {http::Field("Username", "username", &loginRequest::Username, "required"),
                                         http::Field("Password", "password", &loginRequest::Password, "required")});
const http::Binder<createUserRequest> kCreate(
    "createUserRequest", {http::Field("Username", "username", &createUserRequest::Username, "required,min=3,max=64"),
                          http::Field("Password", "password", &createUserRequest::Password, "required,min=8"),
                          http::Field("DisplayName", "displayName", &createUserRequest::DisplayName, "required"),
                          http::Field("Role", "role", &createUserRequest::Role, "required,oneof=admin user")});
const http::Binder<updateRoleRequest> kUpdateRole("updateRoleRequest",
                                                  {http::Field("Role", "role", &updateRoleRequest::Role,
                                                               "required,oneof=admin user")});
// NewPassword has only "required" here; a short one reaches the service, whose ErrPasswordTooShort
// the table answers with 400.
const http::Binder<changePasswordRequest> kChangePassword(
    "changePasswordRequest",
    {http::Field("CurrentPassword", "currentPassword", &changePasswordRequest::CurrentPassword, "required"),
     http::Field("NewPassword", "newPassword", &changePasswordRequest::NewPassword, "required")});

const Sentinel ErrThrottled{"too many sign-in attempts"};  // answered with its own text, the wait in it

// Each rule gives a kind, its status and the body text; ErrThrottled has no text, so its own
// message, which carries the wait, is sent.
const http::ErrorRule kErrors[] = {
    {&ErrRegistrationClosed, 403, ErrRegistrationClosed.text},
    {&ErrUsernameTaken, 409, ErrUsernameTaken.text},
    {&ErrUserNotFound, 404, ErrUserNotFound.text},
    {&ErrInvalidRole, 400, ErrInvalidRole.text},
    {&ErrInvalidCredentials, 401, ErrInvalidCredentials.text},
    {&ErrWrongCurrentPassword, 403, "当前密码不对"},
    {&ErrPasswordTooShort, 400, "新密码至少 8 位"},
    {&ErrDemoteSelf, 400, ErrDemoteSelf.text},
    {&ErrDeleteSelf, 400, ErrDeleteSelf.text},
    {&ErrThrottled, 429},
};

}  // namespace

// Passes the module name "users" and the fallback text for unmapped errors to the shared writer.
void writeServiceError(http::ResponseWriter& w, const Error& err, std::string_view internalText) {
  http::WriteServiceError(w, err, kErrors, "users", internalText);
}

Result<> Handlers::issueSession(http::ResponseWriter& w, const User& u) {
  // The token carries a tag of the current password hash, so a later password change alters what a
  // fresh token holds.
  TW_ASSIGN_OR_RETURN(std::string token, tokens_.Issue(u.ID, u.Role, auth::PasswordTag(u.PasswordHash)));
  auth::SetAuthCookie(w, token, secure_);
  return Ok();
}

void Handlers::Register(http::ResponseWriter& w, http::Request& r) {
  // Closed before the body is read.
  if (auto open = service_.RegistrationOpen(); !open) return writeServiceError(w, open.error());
  auto req = http::BindOrAnswer(w, r, kRegister);
  if (!req) return;
  // A failure to issue the session after this leaves the user created, with the request answered
  // as an error.
  auto user = service_.CreateFirstUser(req->Username, req->Password, req->DisplayName);
  if (!user) return writeServiceError(w, user.error());
  if (auto s = issueSession(w, *user); !s) {
    return writeServiceError(w, Errorf("issue session after register: %w", s.error()));
  }
  http::WriteJSONText(w, 201, ToJSON(*user));
}

// Lets the web app open on the registration form on a node that has no account yet; it tells no
// more than a refused registration would.
void Handlers::RegistrationStatus(http::ResponseWriter& w, http::Request&) {
  auto open = service_.RegistrationOpen();
  // A closed registration is a normal answer of false; only other errors become an error response.
  if (!open && !Is(open.error(), ErrRegistrationClosed)) return writeServiceError(w, open.error());
  http::WriteJSONText(w, 200, open ? R"({"open":true})" : R"({"open":false})");
}

void Handlers::Login(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kLogin);
  if (!req) return;
  // Checked before authentication, so a throttled username never reaches the password check.
  auto wait = throttle_.Wait(req->Username);
  if (wait.count() > 0) {
    // Rounded up by a second: a wait of 2.4 s truncates to 2 and is sent as 3, so a client that
    // waits that long is not refused again.
    int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count() + 1;
    w.Header().Set("Retry-After", std::to_string(secs));
    return writeServiceError(w, Error::WithKind(ErrThrottled, Sprintf("尝试次数太多，请 %d 秒后再试", secs)));
  }
  auto user = service_.Authenticate(r.ctx, req->Username, req->Password);
  if (!user) {
    // Whatever kept the sign-in from succeeding counts as a failed attempt.
    throttle_.Failure(req->Username);
    // Only unexpected errors are logged; the client gets ErrInvalidCredentials for every failure,
    // so an unknown user and a wrong password look alike.
    if (!Is(user.error(), ErrInvalidCredentials)) log::Printf("users: sign in: %v", user.error());
    return writeServiceError(w, ErrInvalidCredentials);
  }
  // Recorded only after authentication passes, and before the session is issued.
  throttle_.Success(req->Username);
  if (auto s = issueSession(w, *user); !s) return writeServiceError(w, Errorf("issue session on login: %w", s.error()));
  http::WriteJSONText(w, 200, ToJSON(*user));
}

void Handlers::Logout(http::ResponseWriter& w, http::Request&) {
  auth::ClearAuthCookie(w, secure_);
  w.WriteHeader(204);
}

void Handlers::Me(http::ResponseWriter& w, http::Request& r) {
  auto user = service_.Account(auth::CallerOf(r));
  if (!user) return writeServiceError(w, user.error());
  http::WriteJSONText(w, 200, ToJSON(*user));
}

void Handlers::ChangePassword(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kChangePassword);
  if (!req) return;
  auth::Caller caller = auth::CallerOf(r);
  auto changed = service_.ChangePassword(caller, req->CurrentPassword, req->NewPassword);
  // The third argument is the fixed body for failures that no rule maps.
  if (!changed) return writeServiceError(w, Errorf("change password: %w", changed.error()), "修改失败");
  // Keep this browser signed in; every other session ends at its next request.
  // The password is changed either way; only this browser's session is lost.
  auto user = service_.Account(caller);
  // A failure to load the account or to issue the token is only logged; the answer is still 204.
  Result<> reissued = user ? issueSession(w, *user) : Unexpected(user.error());
  if (!reissued) log::Printf("users: reissue session after password change: %v", reissued.error());
  w.WriteHeader(204);
}

void Handlers::List(http::ResponseWriter& w, http::Request&) {
  auto list = service_.List();
  if (!list) return writeServiceError(w, Errorf("list users: %w", list.error()));
  std::vector<std::string> out;
  out.reserve(list->size());
  // Each user is serialised to JSON text, and the texts are joined into one array.
  for (const auto& u : *list) out.push_back(ToJSON(u));
  http::WriteJSONText(w, 200, rawjson::Array(out));
}

void Handlers::Create(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kCreate);
  if (!req) return;
  auto user = service_.CreateUser(req->Username, req->Password, req->DisplayName, req->Role);
  // The prefix only marks the error's path; mapped kinds still answer with their table text.
  if (!user) return writeServiceError(w, Errorf("create user (admin): %w", user.error()));
  http::WriteJSONText(w, 201, ToJSON(*user));
}

void Handlers::UpdateRole(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kUpdateRole);
  if (!req) return;
  // The caller goes to the service along with the target id from the path.
  auto updated = service_.UpdateRole(auth::CallerOf(r), r.Param("id"), req->Role);
  if (!updated) return writeServiceError(w, Errorf("update role: %w", updated.error()));
  w.WriteHeader(204);
}

void Handlers::Delete(http::ResponseWriter& w, http::Request& r) {
  auto deleted = service_.Delete(auth::CallerOf(r), r.Param("id"));
  if (!deleted) {
    // Unmapped failures get this fixed body rather than the internal error.
    return writeServiceError(w, Errorf("delete user: %w", deleted.error()),
                             "failed to delete user; they may still own resources");
  }
  w.WriteHeader(204);
}

// Sign-in, registration, password changes and account creation hash passwords with bcrypt,
// which is slow on purpose: those run on the worker pool.
void Handlers::RegisterPublicRoutes(http::Router::Group& pub, bool selfRegistration) {
  using http::Mode;
  // Without self-registration neither route exists, so both paths answer as unknown.
  if (selfRegistration) {
    pub.GET("/api/auth/register", http::Bind(this, &Handlers::RegistrationStatus), {.mode = Mode::Inline});
    pub.POST("/api/auth/register", http::Bind(this, &Handlers::Register), {.mode = Mode::Blocking});
  }
  pub.POST("/api/auth/login", http::Bind(this, &Handlers::Login), {.mode = Mode::Blocking});
}

void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& admin) {
  using http::Mode;
  // These run for any caller in the group; only the user management routes below add the admin
  // middleware.
  in.POST("/api/auth/logout", http::Bind(this, &Handlers::Logout), {.mode = Mode::Inline});
  in.GET("/api/auth/me", http::Bind(this, &Handlers::Me), {.mode = Mode::Inline});
  in.POST("/api/auth/password", http::Bind(this, &Handlers::ChangePassword), {.mode = Mode::Blocking});

  // The admin middleware runs before each of these four handlers.
  in.GET("/api/users", http::Bind(this, &Handlers::List), {.mode = Mode::Inline}, {admin});
  in.POST("/api/users", http::Bind(this, &Handlers::Create), {.mode = Mode::Blocking}, {admin});
  in.PATCH("/api/users/:id/role", http::Bind(this, &Handlers::UpdateRole), {.mode = Mode::Inline}, {admin});
  in.DELETE("/api/users/:id", http::Bind(this, &Handlers::Delete), {.mode = Mode::Inline}, {admin});
}

}  // namespace tw::users
