// File-system helpers over POSIX calls. Failures read like "open /p: No such file or
// directory"; a missing file carries the kind ErrNotExist.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw {

inline const Sentinel ErrNotExist{"file does not exist"};
inline const Sentinel ErrExist{"file already exists"};

// The error of the system call `op` failing on `path` with `errnum`.
Error SysError(std::string_view op, std::string_view path, int errnum);

// The whole content of a file.
Result<std::string> ReadWholeFile(const std::string& path);

// The directory part of `path`: "." for a bare name, "/" for a file in the root.
std::string ParentDir(const std::string& path);

// Creates a directory and any missing parents with `mode`; existing ones are left as
// they are.
Result<> MakeDirs(const std::string& path, mode_t mode = 0700);

// Writes `content` to `path` + ".tmp" (created with `mode`, flushed to disk) and renames
// it over `path`, so a reader sees either the old content or the new one. With
// `replace` false the temporary file gets a unique name ending in ".tmp" and an existing
// `path` is never touched: the call fails with ErrExist, and of several processes
// creating the same file exactly one succeeds.
Result<> WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0600, bool replace = true);

}  // namespace tw
