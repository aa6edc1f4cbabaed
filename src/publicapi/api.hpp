// The public API under /api/v1, for scripts and agents holding an API key. Every route runs
// behind the API-key guard and acts as the key's owner through the same services as the web
// app, confined to the request's scope: the key's modules that its owner has installed. A
// resource outside the scope answers exactly as one that does not exist.
//
// Thread-safety: holds nothing but its dependencies; safe for concurrent use when they are.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "attachments/handlers.hpp"
#include "attachments/repo.hpp"
#include "http/router.hpp"
#include "modules/store.hpp"
#include "resources/service.hpp"
#include "templates/service.hpp"

namespace tw::publicapi {

// The id of an existing space for a requested one ("" gives the default space);
// resources::ErrNoSuchSpace when there is none.
using SpaceResolver = std::function<Result<std::string>(const std::string& spaceID)>;

inline constexpr const char* kResourceValue = "publicapi.resource";
inline constexpr const char* kTemplateValue = "publicapi.template";

class API {
 public:
  // Every dependency must outlive the router.
  API(resources::Service& resources, templates::Service& templates, attachments::Handlers& files,
      attachments::Repo& fileRows, modules::Store& installed, const modules::Registry& registry,
      SpaceResolver resolveSpace)
      : resources_(resources),
        templates_(templates),
        files_(files),
        fileRows_(fileRows),
        installed_(installed),
        registry_(registry),
        resolveSpace_(std::move(resolveSpace)) {}

  // Adds the key-holding routes to `v1`, whose guards have already accepted a key.
  void Mount(http::Router::Group& v1);
  // Adds GET /api/v1/openapi.json, which needs no key, to `pub`.
  void MountDescription(http::Router::Group& pub);

  void Me(http::ResponseWriter& w, http::Request& r);
  void Templates(http::ResponseWriter& w, http::Request& r);
  void List(http::ResponseWriter& w, http::Request& r);
  void Create(http::ResponseWriter& w, http::Request& r);
  void Get(http::ResponseWriter& w, http::Request& r);
  void Update(http::ResponseWriter& w, http::Request& r);
  void Delete(http::ResponseWriter& w, http::Request& r);
  void Description(http::ResponseWriter& w, http::Request& r);

  // The modules the request may reach: the key's that its owner has installed.
  Result<std::set<std::string>> ScopeOf(const http::Request& r);

 private:
  // Loads the resource :id as the owner and lets the request on only when its template is in
  // scope (and, for a writing route, has no password field); otherwise answers as for a
  // resource that does not exist.
  http::Middleware inScope(bool writes);
  // Lets a :fileId route on only when the attachment belongs to the resource :id.
  http::Middleware fileOfResource();
  struct scopedTemplate {
    templates::Template tpl;
    std::string module;
  };
  // The templates in the request's scope, in the template service's order; nullopt once a
  // failure has been answered.
  std::optional<std::vector<scopedTemplate>> templatesInScope(http::ResponseWriter& w, const http::Request& r);
  // The resource masked with its template, with "module".
  std::string present(const resources::Resource& res, const templates::Template* tpl) const;

  resources::Service& resources_;
  templates::Service& templates_;
  attachments::Handlers& files_;
  attachments::Repo& fileRows_;
  modules::Store& installed_;
  const modules::Registry& registry_;
  const SpaceResolver resolveSpace_;
};

}  // namespace tw::publicapi
