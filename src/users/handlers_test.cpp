/*
 * Checks that writeServiceError maps each of the module's errors to its HTTP status and answer
 * text.
 */
#include "users/handlers.hpp"

#include <gtest/gtest.h>

#include "testing/error_table.hpp"

namespace tw::users {
namespace {

using testing::ErrorAnswer;

// Each row pairs an error with the status and body text writeServiceError must produce. The
// expected text is not always the sentinel's own: the two password errors expect different text,
// while registration-closed expects exactly its sentinel text. An error outside the module's set
// falls to 500 with the default internalText.
TEST(UsersErrors, TableAnswersEachKindThroughWraps) {
  testing::ExpectErrorAnswers([](http::ResponseWriter& w, const Error& e) { writeServiceError(w, e); },
                              {
                                  ErrorAnswer{ErrRegistrationClosed, 403, ErrRegistrationClosed.text},
                                  ErrorAnswer{ErrUsernameTaken, 409, "username already taken"},
                                  ErrorAnswer{ErrUserNotFound, 404, "user not found"},
                                  ErrorAnswer{ErrInvalidRole, 400, "role must be admin or user"},
                                  ErrorAnswer{ErrDemoteSelf, 400, "cannot demote your own account"},
                                  ErrorAnswer{ErrDeleteSelf, 400, "cannot delete your own account"},
                                  ErrorAnswer{ErrInvalidCredentials, 401, "invalid username or password"},
                                  ErrorAnswer{ErrWrongCurrentPassword, 403, "当前密码不对"},
                                  ErrorAnswer{ErrPasswordTooShort, 400, "新密码至少 8 位"},
                                  ErrorAnswer{testing::UnknownError(), 500, "internal error"},
                              });
}

}  // namespace
}  // namespace tw::users
