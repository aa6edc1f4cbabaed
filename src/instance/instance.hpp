// The data-directory lock: while a node runs it alone holds an exclusive lock on
// data/node.lock, which also records its pid, and data/node.url tells a second start
// where the running one is.
//
// The operating system drops the lock when the process ends, however it ends. Held
// locks are owned by a process-wide registry (guarded by a mutex), so a Lock stays held
// until Release even if the caller forgets it. The lock excludes other processes and
// other Acquire calls of this one; it does not order tasks within the process.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::instance {

inline const Sentinel ErrAlreadyRunning{"another node is already running on this data directory"};

class Lock {
 public:
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  const std::string& dataDir() const { return dataDir_; }

  // Writes `url` and a newline to data/node.url.tmp (mode 0600) and renames it over
  // data/node.url, so a reader sees the old address or the new one, never a part.
  // Call it from one thread at a time.
  Result<> Announce(std::string_view url) const;

 private:
  friend Result<Lock*> Acquire(const std::string& dataDir);
  friend Result<> Release(Lock* lock);
  friend struct std::default_delete<Lock>;
  Lock(std::string dataDir, int fd) : dataDir_(std::move(dataDir)), fd_(fd) {}
  ~Lock() = default;

  const std::string dataDir_;
  const int fd_;  // the open lock file; the lock belongs to this open file description
};

// Takes the lock on `dataDir` without waiting. Fails with ErrAlreadyRunning when another
// holder has it, and writes this process's pid into the lock file. The returned Lock
// belongs to the registry and is valid until Release.
Result<Lock*> Acquire(const std::string& dataDir);

// Removes the lock from the registry, unlocks and closes the file; `lock` is gone
// afterwards. The error is that of closing the file.
Result<> Release(Lock* lock);

// Who holds the lock on `dataDir`: nullopt when nobody does; the holder's pid, checked
// to have the lock file open; 0 when it is held but that pid is not known (yet).
std::optional<pid_t> Holder(const std::string& dataDir);

// The address recorded in data/node.url with surrounding white space trimmed, or "" when
// the file cannot be read.
std::string RunningAt(const std::string& dataDir);

}  // namespace tw::instance
