// The rules over templates: validation before every write, and constraint failures of the
// database turned into this module's errors.
//
// Thread-safety: safe for concurrent use (the repository's database serialises writes).
#pragma once

#include <string>
#include <vector>

#include "templates/repo.hpp"

namespace tw::templates {

class Service {
 public:
  explicit Service(Repo& repo) : repo_(repo) {}

  Result<std::vector<Template>> List();
  // The template with its fields in order; ErrNotFound when there is none.
  Result<Template> Get(const std::string& id);
  // Validate, then insert with a generated id (CreateWithID: with t.ID, which must not be
  // empty). A taken name is ErrNameTaken.
  Result<Template> Create(Template t);
  Result<Template> CreateWithID(Template t);
  // Replaces the template t.ID and all its fields; ErrNotFound, ErrNameTaken.
  Result<Template> Update(Template t);
  // ErrNotFound; ErrInUse while resources (live or trashed) follow the template.
  Result<> Delete(const std::string& id);

 private:
  Repo& repo_;
};

}  // namespace tw::templates
