/*
 * Checks that the templates handlers' writeServiceError answers each error kind of this module,
 * and the binder's ErrBind, with its HTTP status and text, using the shared table helper from
 * testing/error_table. The expected bodies keep the "handler: service:" prefixes, so a known kind
 * answers with its whole wrapped message. An error of no known kind answers 500 with only
 * "internal error".
 */
#include "templates/handlers.hpp"

#include <gtest/gtest.h>

#include "http/binder.hpp"
#include "testing/error_table.hpp"

namespace tw::templates {
namespace {

using testing::ErrorAnswer;

TEST(TemplatesErrors, TableAnswersEachKindThroughWraps) {
  // Each ErrorAnswer pairs a kind with the status and body wanted; adding a sentinel to the module
  // means adding a row here and a rule in the handler's table.
  testing::ExpectErrorAnswers(
      [](http::ResponseWriter& w, const Error& e) { writeServiceError(w, e); },
      {
          ErrorAnswer{http::ErrBind, 400, "handler: service: invalid request body"},
          ErrorAnswer{ErrNotFound, 404, "handler: service: template not found"},
          ErrorAnswer{ErrNameRequired, 400, "handler: service: template name is required"},
          ErrorAnswer{ErrNoFields, 400, "handler: service: template must have at least one field"},
          ErrorAnswer{ErrFieldKeyLabel, 400, "handler: service: each field needs a key and a label"},
          ErrorAnswer{ErrDuplicateFieldKey, 400, "handler: service: duplicate field key"},
          ErrorAnswer{ErrInvalidFieldType, 400, "handler: service: invalid field type"},
          ErrorAnswer{ErrBadReference, 400, "handler: service: referenced template or icon resource does not exist"},
          ErrorAnswer{ErrNameTaken, 409, "handler: service: template name already taken"},
          ErrorAnswer{ErrInUse, 409, "handler: service: template is in use by existing resources"},
          ErrorAnswer{testing::UnknownError(), 500, "internal error"},
      });
}

}  // namespace
}  // namespace tw::templates
