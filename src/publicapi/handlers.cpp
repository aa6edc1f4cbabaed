/*
 * Answers GET /api/v1/me with the key's name, access and granted modules, and the registry's
 * modules that are in the request's scope: those of the key that its owner has installed.
 */
#include "publicapi/handlers.hpp"

#include "apikeys/guard.hpp"
#include "auth/request_values.hpp"
#include "base/log.hpp"
#include "http/response.hpp"

namespace tw::publicapi {

void Handlers::Me(http::ResponseWriter& w, http::Request& r) {
  const apikeys::Key* key = apikeys::FromContext(r);
  if (key == nullptr) return http::WriteError(w, 401, "API 密钥无效");
  // A failure to read the installed set is logged and answered with a generic 500.
  auto installed = installed_.InstalledSet(auth::UserID(r));
  if (!installed) {
    log::Printf("publicapi: read installed modules: %v", installed.error());
    return http::WriteError(w, 500, "internal error");
  }
  std::set<std::string> scope = apikeys::Scope(r, *installed);
  nlohmann::ordered_json out;
  out["key"] = {{"name", key->Name}, {"access", key->Access}, {"granted", key->Modules}};
  auto& list = out["modules"] = nlohmann::ordered_json::array();
  for (const modules::Module& m : registry_.All()) {
    if (!scope.contains(m.ID)) continue;
    list.push_back({{"id", m.ID}, {"name", m.Name}, {"templateIds", m.TemplateIDs}});
  }
  http::WriteJSON(w, 200, out);
}

// /api/v1/me is the only route this adds.
void Handlers::Mount(http::Router::Group& v1) { v1.GET("/api/v1/me", http::Bind(this, &Handlers::Me)); }

}  // namespace tw::publicapi
