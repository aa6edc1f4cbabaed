// What the attachment service needs from the resource catalogue, as small interfaces that
// start-up wires to the resource service.
#pragma once

#include <string>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tw::attachments {

// The owning resource does not exist (or is in the trash). The implementation of
// ResourceAuthorizer reports the catalogue's own "not found" with this kind.
inline const Sentinel ErrResourceNotFound{"resource not found"};

struct Access {
  bool read = false;
  bool write = false;
};

class ResourceAuthorizer {
 public:
  virtual ~ResourceAuthorizer() = default;
  virtual Result<Access> CanAccess(const Context& ctx, const std::string& resourceID, const std::string& userID,
                                   bool isAdmin) = 0;
};

class SyncBumper {
 public:
  virtual ~SyncBumper() = default;
  // Records that the resource changed: a new version vector entry and content hash.
  virtual Result<> BumpSync(const Context& ctx, const std::string& resourceID) = 0;
};

}  // namespace tw::attachments
