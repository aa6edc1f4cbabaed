/*
 * Tests the tags error table through writeServiceError. Each sentinel, wrapped twice as the
 * "handler: service:" prefix shows, must answer its status and its own text; an unknown error
 * answers 500 with the generic text or with the route's text when one is given.
 */
#include "tags/handlers.hpp"

#include <gtest/gtest.h>

#include "http/binder.hpp"
#include "testing/error_table.hpp"

namespace tw::tags {
namespace {

using testing::ErrorAnswer;

TEST(TagsErrors, TableAnswersEachKindThroughWraps) {
  testing::ExpectErrorAnswers(
      [](http::ResponseWriter& w, const Error& e) { writeServiceError(w, e); },
      {
          ErrorAnswer{http::ErrBind, 400, "handler: service: invalid request body"},
          ErrorAnswer{ErrNameRequired, 400, "handler: service: tag name is required"},
          ErrorAnswer{ErrTooManyLinks, 400,
                      "handler: service: a tag takes at most 100 parent ids and 100 child ids at once"},
          ErrorAnswer{ErrParentNotFound, 400, "handler: service: parent tag not found"},
          ErrorAnswer{ErrCycle, 409, "handler: service: that would make a tag its own ancestor"},
          ErrorAnswer{ErrNameTaken, 409, "handler: service: tag name already taken"},
          ErrorAnswer{ErrNotFound, 404, "handler: service: tag not found"},
          ErrorAnswer{testing::UnknownError(), 500, "internal error"},
      });
}

TEST(TagsErrors, UnknownErrorAnswersTheRoutesOwnText) {
  // The route's text replaces only an unknown error's message; a listed error such as ErrCycle
  // still answers with its own.
  testing::ExpectErrorAnswers(
      [](http::ResponseWriter& w, const Error& e) { writeServiceError(w, e, "failed to create tag"); },
      {ErrorAnswer{testing::UnknownError(), 500, "failed to create tag"},
       ErrorAnswer{ErrCycle, 409, "handler: service: that would make a tag its own ancestor"}});
}

}  // namespace
}  // namespace tw::tags
