#include "node/routes.hpp"

#include "node/guards.hpp"

namespace tw::node {
namespace {

// The node role lets the first person register; a shared server has its accounts from
// elsewhere.
bool selfRegistration(const config::Config& cfg) { return cfg.Role == "node"; }

}  // namespace

void RegisterRoutes(http::Router& router, const Handlers& h) {
  const config::Config& cfg = *h.cfg;
  if (h.loopbackMode) router.Use(RequireLoopbackHost());

  auto pub = router.Root();
  pub.Use(RequireSameOrigin(h.loopbackMode)).Use(RequireMutationHeader());
  h.userHandlers->RegisterPublicRoutes(pub, selfRegistration(cfg));

  users::Service* service = h.users;
  auto in = router.Root();
  in.Use(RequireSameOrigin(h.loopbackMode))
      .Use(RequireMutationHeader())
      .Use(RequireAuth(
          *h.tokens, [service](const std::string& id) { return service->SessionLookup(id); }, cfg.SecureCookies))
      .Use(h.events->Watch());
  auto admin = RequireRole("admin");

  h.events->RegisterRoutes(in);
  h.userHandlers->RegisterRoutes(in, admin);

  h.resourceHandlers->RegisterRoutes(in, admin);
  h.attachmentHandlers->RegisterRoutes(in, admin);

  h.accountKeyHandlers->RegisterRoutes(in, admin);
  h.tagHandlers->RegisterRoutes(in, admin);
  h.templateHandlers->RegisterRoutes(in, admin);
  h.navItemHandlers->RegisterRoutes(in, admin);
  h.fileIconHandlers->RegisterRoutes(in, admin);
  h.storageSettings->RegisterRoutes(in, admin);

  const web::SPAHandler* spa = h.spa;
  router.Fallback([spa](http::ResponseWriter& w, http::Request& r) { spa->Serve(w, r); });
}

}  // namespace tw::node
