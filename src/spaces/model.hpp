// A space: one independent body of data on the node (the local space, or one bound to an
// account on a coordination server).
#pragma once

#include <string>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::spaces {

inline const Sentinel ErrNoSuchSpace{"no such space"};
inline const Sentinel ErrNotRunning{"这个空间没有连接服务器"};

struct Space {
  std::string ID;
  std::string Name;
  std::string Kind;  // "local" or "linked"
  std::string ServerURL;
  std::string Username;
  std::string DeviceID;
  std::string DeviceName;
  std::string Password;  // sealed; never written to JSON
  bool UsesMachineKey = false;
  bool IsDefault = false;
  int64_t SortOrder = 0;
  Time CreatedAt;

  bool IsLocal() const { return Kind == "local"; }
};

}  // namespace tw::spaces
