/*
 * Converts the newest entry on OpenSSL's error queue into an Error and empties the queue,
 * discarding older entries.
 */
#include "crypto/openssl_error.hpp"

#include <openssl/err.h>

namespace tw::crypto {

Error OpenSSLError(std::string_view fallback) {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return Error::New(std::string(fallback));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error::New(text);
}

}  // namespace tw::crypto
