/*
 * Checks that writeServiceError gives each file-icon sentinel its status and message. The expected
 * text shows that the errors arrive wrapped ("handler: service: ..."), so matching must see
 * through the wraps. Any error not in the table must come out as 500 with "internal error".
 */
#include "fileicons/handlers.hpp"

#include <gtest/gtest.h>

#include "testing/error_table.hpp"

namespace tw::fileicons {
namespace {

using testing::ErrorAnswer;

TEST(FileIconsErrors, TableAnswersEachKindThroughWraps) {
  testing::ExpectErrorAnswers(
      [](http::ResponseWriter& w, const Error& e) { writeServiceError(w, e); },
      {
          ErrorAnswer{ErrNotFound, 404, "handler: service: file format icon not found"},
          ErrorAnswer{ErrExtensionRequired, 400, "handler: service: extension is required"},
          ErrorAnswer{ErrFormatNameRequired, 400, "handler: service: format name is required"},
          ErrorAnswer{ErrIconRequired, 400, "handler: service: an icon resource is required"},
          ErrorAnswer{ErrExtensionTaken, 409, "handler: service: this extension already has an icon mapping"},
          ErrorAnswer{testing::UnknownError(), 500, "internal error"},
      });
}

}  // namespace
}  // namespace tw::fileicons
