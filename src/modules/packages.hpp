// Uploaded module packages: a module file becomes ordinary templates whose ids derive from
// the module id and each template's key, and a row of module_packages.
//
// Thread-safety: safe for concurrent use; uploads are not serialised against each other
// beyond the database's own guarantees.
#pragma once

#include <string>
#include <string_view>

#include "auth/caller.hpp"
#include "modules/registry.hpp"
#include "modules/store.hpp"
#include "templates/service.hpp"

namespace tw::modules {

class Packages {
 public:
  // Every argument must outlive the object.
  Packages(db::Database& db, Registry& registry, templates::Service& templates, Store& store)
      : db_(db), registry_(registry), templates_(templates), store_(store) {}

  // Validates the file, stores its templates and the package, installs it for a caller who
  // has chosen modules, and returns the module as the registry now has it. Replacing an
  // uploaded module is for its uploader or an administrator (ErrNotYours).
  Result<Module> Upload(const auth::Caller& caller, std::string_view file);
  // Removes an uploaded module (ErrNoSuchModule, ErrNotYours) and its templates that no
  // resource follows; answers how many templates stayed because resources follow them.
  Result<int> Remove(const auth::Caller& caller, const std::string& moduleID);
  // The stored module file, indented by two spaces; ErrNoSuchModule.
  Result<std::string> Export(const std::string& moduleID);

 private:
  Result<> putTemplate(templates::Template t, const std::string& moduleName);
  void dropTemplate(const std::string& templateID);

  db::Database& db_;
  Registry& registry_;
  templates::Service& templates_;
  Store& store_;
};

}  // namespace tw::modules
