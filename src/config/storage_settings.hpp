// storage_settings.json in the data directory: where the local attachment store was
// moved to.
#pragma once

#include <string>

namespace tw::config {

// The non-empty `localPath` recorded in `dataDir`, or "" when the file is missing,
// unreadable, not JSON or holds no usable path.
std::string ReadPersistedLocalStoragePath(const std::string& dataDir);

}  // namespace tw::config
