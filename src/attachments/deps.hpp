// What the attachment service needs from the resource catalogue, as small interfaces that
// start-up wires to the resource service. The service calls them from I/O threads and
// worker threads at once.
#pragma once

#include <string>

#include "auth/caller.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace tw::attachments {

// The owning resource does not exist (or is in the trash). The implementations below
// report the catalogue's own "not found" with this kind.
inline const Sentinel ErrResourceNotFound{"resource not found"};

struct Access {
  bool read = false;
  bool write = false;
};

// The catalogue's access rules. Implementations must be thread-safe.
class ResourceAuthorizer {
 public:
  virtual ~ResourceAuthorizer() = default;
  // What the caller may do with the live resource; ErrResourceNotFound when there is none.
  virtual Result<Access> CanAccess(const Context& ctx, const std::string& resourceID, const auth::Caller& caller) = 0;
};

// The catalogue's sync stamps. Implementations must be thread-safe.
class SyncBumper {
 public:
  virtual ~SyncBumper() = default;
  // Records that the resource changed: a new version vector entry and content hash.
  // ErrResourceNotFound when there is no live resource.
  virtual Result<> BumpSync(const Context& ctx, const std::string& resourceID) = 0;
};

}  // namespace tw::attachments
