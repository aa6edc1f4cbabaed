// Path arithmetic for choosing where the local store may move, and the free space there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::storage {

// The shortest lexically equivalent path: repeated slashes joined, "." removed, ".."
// folded into the element before it (and dropped at the root), no trailing slash. An
// empty result becomes ".".
std::string CleanPath(std::string_view path);

// The cleaned path with every symbolic link in its longest existing leading part
// evaluated; the parts that do not exist yet follow unchanged. When not even the first
// element resolves, the cleaned path itself.
std::string ResolvePath(std::string_view path);

// True when `child` lies strictly below `parent` (both absolute and cleaned).
bool Within(std::string_view child, std::string_view parent);

// The path itself when it is an existing folder, else its nearest ancestor that is.
// Fails with ErrNotExist when nothing up to the root exists, and with "stat <path>: Invalid
// argument" for a path holding a NUL byte.
Result<std::string> NearestExistingDir(std::string_view path);

// Bytes available to this process's user on the volume holding the nearest existing
// folder at or above `path`.
Result<uint64_t> FreeSpace(std::string_view path);

}  // namespace tw::storage
