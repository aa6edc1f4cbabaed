/*
 * Checks writeServiceError against each listed error kind, with the error wrapped twice. Kinds
 * without a fixed message answer with the whole wrapped text, and kinds with one answer that
 * message; an unknown error gets 500 "internal error".
 */
#include "attachments/handlers.hpp"

#include <gtest/gtest.h>

#include "http/multipart.hpp"
#include "testing/error_table.hpp"

namespace tw::attachments {
namespace {

using testing::ErrorAnswer;

// The "handler: service:" prefixes in the expected texts show which kinds pass their wrapped text
// through unchanged.
TEST(AttachmentsErrors, TableAnswersEachKindThroughWraps) {
  testing::ExpectErrorAnswers(
      [](http::ResponseWriter& w, const Error& e) { writeServiceError(w, e); },
      {
          ErrorAnswer{http::ErrMultipart, 400, "handler: service: multipart: malformed body"},
          ErrorAnswer{http::ErrBodyTooLarge, 413, "file exceeds maximum upload size"},
          ErrorAnswer{http::ErrClientGone, 400, "handler: service: http: client went away"},
          ErrorAnswer{ErrAttachmentNotFound, 404, "not found"},
          ErrorAnswer{ErrResourceNotFound, 404, "not found"},
          ErrorAnswer{ErrForbidden, 403, "forbidden"},
          ErrorAnswer{ErrTooLarge, 413, "file exceeds maximum upload size"},
          ErrorAnswer{ErrNoConversion, 400, "attachments: file type does not support image conversion"},
          ErrorAnswer{ErrVariantTooLarge, 400, "handler: service: attachments: image too large to convert"},
          ErrorAnswer{ErrBadImage, 400, "handler: service: attachments: image cannot be decoded"},
          ErrorAnswer{ErrDrawingRefused, 400, "handler: service: attachments: drawing cannot be converted"},
          ErrorAnswer{testing::UnknownError(), 500, "internal error"},
      });
}

}  // namespace
}  // namespace tw::attachments
