// The node a launcher started, found by the pid it records in its data directory's lock
// (never by its name), and the wait for a freshly started one to announce its address.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace tw::autostart {

// The pid of the node holding `dataDir` if a launcher started it (NODE_MANAGED=1 in its
// environment); nullopt when nobody holds it or the holder was started another way.
std::optional<pid_t> ManagedNode(const std::string& dataDir);

// Stops that node, if there is one, and waits until it has let go of the directory.
Result<> StopManagedNode(const std::string& dataDir);

// Which data/node.url is there now: every Announce puts a new file in its place.
struct Announcement {
  ino_t inode = 0;
  int64_t mtimeNanos = 0;
  bool operator==(const Announcement&) const = default;
};
Announcement CurrentAnnouncement(const std::string& dataDir);

// Waits until a node holds `dataDir` and has announced its address since `before`.
// False when the deadline passes first, or as soon as `alive` says the started node
// has ended.
bool WaitForAnnouncement(const std::string& dataDir, const Announcement& before, const std::function<bool()>& alive,
                         std::chrono::seconds deadline = std::chrono::seconds(60));

}  // namespace tw::autostart
