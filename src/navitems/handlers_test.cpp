/*
 * Checks writeServiceError's table. Each navitems sentinel, wrapped twice as "handler: service:
 * …", must still answer its own status with the full wrapped text, and an unknown error must
 * answer 500.
 */
#include "navitems/handlers.hpp"

#include <gtest/gtest.h>

#include "testing/error_table.hpp"

namespace tw::navitems {
namespace {

using testing::ErrorAnswer;

TEST(NavItemsErrors, TableAnswersEachKindThroughWraps) {
  // The lambda always uses the default internalText, which is why the unknown error expects
  // "internal error".
  testing::ExpectErrorAnswers(
      [](http::ResponseWriter& w, const Error& e) { writeServiceError(w, e); },
      {
          ErrorAnswer{ErrNotFound, 404, "handler: service: nav item not found"},
          ErrorAnswer{ErrLabelRequired, 400, "handler: service: label is required"},
          ErrorAnswer{ErrInvalidKind, 400, "handler: service: kind must be 'group' or 'link'"},
          ErrorAnswer{ErrGroupInGroup, 400, "handler: service: a group cannot belong to another group"},
          ErrorAnswer{ErrInvalidGroup, 400, "handler: service: groupIds must reference existing groups"},
          ErrorAnswer{ErrInvalidTagMode, 400, "handler: service: tagMode must be 'any' or 'all'"},
          ErrorAnswer{testing::UnknownError(), 500, "internal error"},
      });
}

}  // namespace
}  // namespace tw::navitems
