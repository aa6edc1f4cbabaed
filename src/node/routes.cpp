/*
 * Builds the node's whole route table on one router. In loopback mode a host guard goes on the
 * router itself. Every group after that is a fresh router.Root() with its own chain of guards. The
 * groups are: public (same origin, mutation header); signed-in (adds session-cookie auth and event
 * watching); v1 API (an API key instead of the cookie); an open group for the API description; and
 * MCP, with a read-only key guard. Paths that no group takes go to the web app.
 */
#include "node/routes.hpp"

#include "apikeys/guard.hpp"
#include "node/guards.hpp"
#include "node/services.hpp"

namespace tw::node {
namespace {

// The node role lets the first person register; a shared server has its accounts from
// elsewhere.
bool selfRegistration(const config::Config& cfg) { return cfg.Role == "node"; }

}  // namespace

void RegisterRoutes(http::Router& router, const config::Config& cfg, bool loopbackMode, Services& s) {
  if (loopbackMode) router.Use(RequireLoopbackHost());

  auto pub = router.Root();
  pub.Use(RequireSameOrigin(loopbackMode)).Use(RequireMutationHeader());
  // Self-registration is offered only when the role is exactly "node".
  s.userHandlers.RegisterPublicRoutes(pub, selfRegistration(cfg));

  users::Service* users = &s.userService;
  auto in = router.Root();
  in.Use(RequireSameOrigin(loopbackMode))
      .Use(RequireMutationHeader())
      .Use(RequireAuth(
          s.tokens, [users](const std::string& id) { return users->SessionLookup(id); }, cfg.SecureCookies))
      .Use(s.events.Watch());
  // One role guard, handed to each module's RegisterRoutes for its admin-only routes.
  auto admin = RequireRole("admin");

  s.events.RegisterRoutes(in);
  s.userHandlers.RegisterRoutes(in, admin);

  s.resourceHandlers.RegisterRoutes(in, admin);
  s.attachmentHandlers.RegisterRoutes(in, admin);

  s.accountKeyHandlers.RegisterRoutes(in, admin);
  s.tagHandlers.RegisterRoutes(in, admin);
  s.templateHandlers.RegisterRoutes(in, admin);
  s.navItemHandlers.RegisterRoutes(in, admin);
  s.fileIconHandlers.RegisterRoutes(in, admin);
  s.storageSettings.RegisterRoutes(in, admin);
  s.backupHandlers.RegisterRoutes(in, admin);
  s.backupAutoHandlers.RegisterRoutes(in, admin);
  s.vaultHandlers.RegisterRoutes(in, admin);
  s.vaultKeyHandlers.RegisterRoutes(in, admin);

  s.moduleHandlers.RegisterRoutes(in, admin);
  s.apiKeyHandlers.RegisterRoutes(in, admin);

  // Scripts and agents: an API key instead of the session cookie.
  apikeys::OwnerLookup owner = [users](const std::string& id) -> Result<std::string> {
    auto session = users->SessionLookup(id);
    // An unknown account becomes apikeys::ErrNoSuchOwner, so the key guard can tell an ownerless
    // key from other lookup failures, which pass on unchanged.
    if (!session && Is(session.error(), users::ErrNoSuchAccount)) return Unexpected(apikeys::ErrNoSuchOwner);
    if (!session) return Unexpected(session.error());
    return session->role;
  };
  auto v1 = router.Root();
  v1.Use(RequireSameOrigin(loopbackMode)).Use(apikeys::Require(s.apiKeys, owner)).Use(s.events.Watch());
  s.publicAPI.Mount(v1);
  auto v1Open = router.Root();
  v1Open.Use(RequireSameOrigin(loopbackMode));
  s.publicAPI.MountDescription(v1Open);
  // Its tools are served by the routes above, whose guard confines a read-only key.
  auto v1MCP = router.Root();
  v1MCP.Use(RequireSameOrigin(loopbackMode)).Use(apikeys::Require(s.apiKeys, owner, apikeys::ReadOnly::AnyMethod));
  s.mcp.Mount(v1MCP, router);

  const web::SPAHandler* spa = &s.spa;
  router.Fallback([spa](http::ResponseWriter& w, http::Request& r) { spa->Serve(w, r); });
}

}  // namespace tw::node
