/*
 * Resolves a caller's space id, treating a blank id as the default space.
 */
#include "spaces/service.hpp"

#include "base/utf8.hpp"

namespace tw::spaces {

Result<Space> Service::Resolve(const std::string& id) {
  std::string trimmed(utf8::TrimSpace(id));
  if (trimmed.empty()) return repo_.Default();
  return repo_.Get(trimmed);
}

}  // namespace tw::spaces
