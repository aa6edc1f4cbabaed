/*
 * Checks writeServiceError's table. Each sentinel, passed through wraps, must give its status and
 * text; rules without their own text answer the full wrapped message, such as "handler: service:
 * context canceled". An unknown error must give 500 with "internal error".
 */
#include "resources/handlers.hpp"

#include <gtest/gtest.h>

#include "testing/error_table.hpp"

namespace tw::resources {
namespace {

using testing::ErrorAnswer;

TEST(ResourcesErrors, TableAnswersEachKindThroughWraps) {
  testing::ExpectErrorAnswers(
      [](http::ResponseWriter& w, const Error& e) { writeServiceError(w, e); },
      {
          ErrorAnswer{ErrNotFound, 404, "resource not found"},
          ErrorAnswer{ErrForbidden, 403, "forbidden"},
          ErrorAnswer{ErrInvalidTemplate, 400, "invalid template"},
          ErrorAnswer{ErrInvalidInput, 400, "handler: service: invalid input"},
          ErrorAnswer{ErrDuplicateID, 409, "handler: service: a resource with this id already exists"},
          ErrorAnswer{ErrVersionOfOtherSpace, 409, "这一版属于另一个账号里的副本,不能恢复到这里"},
          ErrorAnswer{ErrForeignMachine, 409, "这条密码是在另一台机器上加密的,只能在那台机器上查看"},
          ErrorAnswer{ErrNoSuchSpace, 400, "没有这个空间"},
          ErrorAnswer{ErrCanceled, 400, "handler: service: context canceled"},
          ErrorAnswer{testing::UnknownError(), 500, "internal error"},
      });
}

}  // namespace
}  // namespace tw::resources
