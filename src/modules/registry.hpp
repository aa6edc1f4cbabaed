// The module registry: every built-in module, every uploaded package and "custom", with
// lookups by id and by template.
//
// Thread-safety: safe for concurrent use; Reload replaces every lookup at once.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "base/mutex.hpp"
#include "db/db.hpp"
#include "modules/model.hpp"

namespace tw::modules {

class Registry {
 public:
  // Builds the registry and loads the uploaded packages. `db` must outlive it.
  static Result<std::unique_ptr<Registry>> New(const Context& ctx, db::Database& db);

  // Reads the uploaded packages again; a stored manifest that does not decode is logged and
  // left out.
  Result<> Reload(const Context& ctx);

  std::vector<Module> All() const;
  std::optional<Module> Get(const std::string& id) const;
  // The module claiming the template, or "custom".
  std::string ForTemplate(const std::string& templateID) const;
  bool Allows(const std::set<std::string>& moduleIDs, const std::string& templateID) const;
  // The registry's ids found in `ids`, each once, in registry order.
  std::vector<std::string> Known(const std::vector<std::string>& ids) const;
  // Every core module plus the registry's ids found in `ids`, each once, in registry order.
  std::vector<std::string> Normalize(const std::vector<std::string>& ids) const;
  std::vector<std::string> AllIDs() const;

 private:
  explicit Registry(db::Database& db) : db_(db) {}

  // Constant after construction
  db::Database& db_;

  mutable SharedMutex mu_;
  std::vector<Module> all_ GUARDED_BY(mu_);
  std::unordered_map<std::string, size_t> byID_ GUARDED_BY(mu_);  // index into all_
  std::unordered_map<std::string, std::string> byTemplate_ GUARDED_BY(mu_);
};

}  // namespace tw::modules
