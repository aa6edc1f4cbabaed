// HTTP handlers for modules: each signed-in user's choice of modules, and uploading,
// exporting and removing module files.
#pragma once

#include "http/router.hpp"
#include "modules/packages.hpp"

namespace tw::modules {

// Answers an error of Upload, Export or Remove; anything unrecognised is logged and 500.
void writeError(http::ResponseWriter& w, const Error& err);

class Handlers {
 public:
  // Every argument must outlive the router the routes are added to.
  Handlers(const Registry& registry, Store& store, Packages& packages)
      : registry_(registry), store_(store), packages_(packages) {}

  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);

  void Get(http::ResponseWriter& w, http::Request& r);
  void Put(http::ResponseWriter& w, http::Request& r);
  void Upload(http::ResponseWriter& w, http::Request& r);
  void Export(http::ResponseWriter& w, http::Request& r);
  void Remove(http::ResponseWriter& w, http::Request& r);

 private:
  Result<nlohmann::ordered_json> state(const auth::Caller& caller);
  // Answers the state; a failure to build it is 500.
  void writeState(http::ResponseWriter& w, const auth::Caller& caller);

  const Registry& registry_;
  Store& store_;
  Packages& packages_;
};

}  // namespace tw::modules
