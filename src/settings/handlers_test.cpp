/*
 * Checks that writeServiceError finds an error's kind through layers of wrapping: bind and
 * unusable-destination errors get 400 with their full wrapped message, and an unknown error gets
 * 500 with a generic text.
 */
#include "settings/handlers.hpp"

#include <gtest/gtest.h>

#include "http/binder.hpp"
#include "storage/backend.hpp"
#include "testing/error_table.hpp"

namespace tw::settings {
namespace {

using testing::ErrorAnswer;

TEST(SettingsErrors, TableAnswersEachKindThroughWraps) {
  testing::ExpectErrorAnswers(
      [](http::ResponseWriter& w, const Error& e) { writeServiceError(w, e); },
      {
          ErrorAnswer{http::ErrBind, 400, "handler: service: invalid request body"},
          ErrorAnswer{storage::ErrUnusableDestination, 400, "handler: service: storage: unusable destination"},
          ErrorAnswer{testing::UnknownError(), 500, "internal error"},
      });
}

}  // namespace
}  // namespace tw::settings
