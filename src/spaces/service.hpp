// Rules over spaces.
#pragma once

#include "spaces/repo.hpp"

namespace tw::spaces {

class Service {
 public:
  explicit Service(Repo& repo) : repo_(repo) {}

  // The space named, or the default space when `id` is blank after trimming.
  Result<Space> Resolve(const std::string& id);
  Result<std::vector<Space>> List() { return repo_.List(); }
  Result<Space> Get(const std::string& id) { return repo_.Get(id); }
  Result<Space> Default() { return repo_.Default(); }

 private:
  Repo& repo_;
};

}  // namespace tw::spaces
