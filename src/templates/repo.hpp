// Statements over templates and template_fields. Every write is one transaction.
#pragma once

#include <string>
#include <vector>

#include "db/db.hpp"
#include "templates/model.hpp"

namespace tw::templates {

class Repo {
 public:
  explicit Repo(db::Database& db) : db_(db) {}

  // Every template by name, each with its fields by sort order.
  Result<std::vector<Template>> List();
  // ErrNotFound when no row has that id.
  Result<Template> GetByID(const std::string& id);
  // Insert the template and its fields; the result carries the generated id (Create
  // only), the times, and each field's id, template id and sort order.
  Result<Template> Create(Template t);
  Result<Template> CreateWithID(Template t);
  // Rewrites the row named by t.ID and replaces all its fields (which get new ids);
  // ErrNotFound when there is no such row.
  Result<Template> Update(Template t);
  // ErrNotFound when there is no such row; fields go by cascade.
  Result<> Delete(const std::string& id);

 private:
  Result<Template> insert(Template t, bool withID);

  db::Database& db_;
};

}  // namespace tw::templates
