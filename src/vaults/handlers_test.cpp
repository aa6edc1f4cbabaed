/*
 * Checks that writeError maps each vault sentinel to its status and text, even through wrapping,
 * and that any other error gets 500.
 */
#include "vaults/handlers.hpp"

#include <gtest/gtest.h>

#include "testing/error_table.hpp"

namespace tw::vaults {
namespace {

using testing::ErrorAnswer;

TEST(VaultErrors, TableAnswersEachKindThroughWraps) {
  // The in-use row wraps the sentinel with a count, and its expected 409 body is the whole wrapped
  // message rather than fixed text.
  testing::ExpectErrorAnswers([](http::ResponseWriter& w, const Error& e) { writeError(w, e); },
                              {
                                  ErrorAnswer{ErrVaultNotFound, 404, "vault not found"},
                                  ErrorAnswer{ErrNameRequired, 400, "name is required"},
                                  ErrorAnswer{ErrDefaultVault, 400, "the default vault can't be deleted"},
                                  ErrorAnswer{Errorf("%w: %d 处仍在使用", Error(ErrVaultInUse), 3), 409,
                                              "handler: service: this vault still has passwords encrypted "
                                              "against it: 3 处仍在使用"},
                                  ErrorAnswer{testing::UnknownError(), 500, "internal error"},
                              });
  // A caller's `internalText` replaces "internal error" only for errors outside the table.
  testing::ExpectErrorAnswers(
      [](http::ResponseWriter& w, const Error& e) { writeError(w, e, "failed to list vaults"); },
      {ErrorAnswer{testing::UnknownError(), 500, "failed to list vaults"}});
}

}  // namespace
}  // namespace tw::vaults
