// How the native stanza types seal the file key: ChaCha20-Poly1305 under the stanza's
// own wrap key, with a nonce of zeros (each wrap key is fresh and seals one file key).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "crypto/secret.hpp"

namespace tw::backup {

// The size of such a stanza's body. Readers check it before any work, so that a file
// cannot learn from how opening fails.
inline constexpr size_t kWrappedFileKeySize = 32;

Result<std::string> SealFileKey(std::string_view wrapKey, std::string_view fileKey);

// The file key, or nothing when `body` does not open under `wrapKey`.
Result<std::optional<crypto::Secret>> OpenFileKey(std::string_view wrapKey, std::string_view body);

}  // namespace tw::backup
