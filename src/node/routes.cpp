#include "node/routes.hpp"

#include "node/guards.hpp"

namespace tw::node {
namespace {

using http::Mode;
using http::RouteOptions;

// Handlers that hash passwords or walk the attachment store run on the worker pool. So do
// tag writes: each tag given to a resource, and each resource under a renamed or deleted
// tag, re-indexes that resource for search; the tag list counts over every tag.
const RouteOptions kBlocking{.mode = Mode::Blocking};

}  // namespace

void RegisterRoutes(http::Router& router, const Handlers& h) {
  const config::Config& cfg = *h.cfg;
  if (h.loopbackMode) router.Use(RequireLoopbackHost());

  auto pub = router.Root();
  pub.Use(RequireSameOrigin(h.loopbackMode)).Use(RequireMutationHeader());
  users::Handlers* u = h.userHandlers;
  if (cfg.Role == "node") pub.POST("/api/auth/register", http::Bind(u, &users::Handlers::Register), kBlocking);
  pub.POST("/api/auth/login", http::Bind(u, &users::Handlers::Login), kBlocking);

  users::Service* service = h.users;
  auto in = router.Root();
  in.Use(RequireSameOrigin(h.loopbackMode))
      .Use(RequireMutationHeader())
      .Use(RequireAuth(*h.tokens, [service](const std::string& id) { return service->SessionLookup(id); },
                       cfg.SecureCookies))
      .Use(RequireMutationHeader())
      .Use(h.events->Watch());
  auto admin = RequireRole("admin");

  lanserver::Events* events = h.events;
  in.GET("/api/events", [events](http::ResponseWriter& w, http::Request& r) { events->Stream(w, r); });
  in.POST("/api/auth/logout", http::Bind(u, &users::Handlers::Logout));
  in.GET("/api/auth/me", http::Bind(u, &users::Handlers::Me));
  in.POST("/api/auth/password", http::Bind(u, &users::Handlers::ChangePassword), kBlocking);

  h.resourceHandlers->RegisterRoutes(in, admin);
  h.attachmentHandlers->RegisterRoutes(in, admin);

  accountkey::Handlers* ak = h.accountKeyHandlers;
  in.GET("/api/account-key", http::Bind(ak, &accountkey::Handlers::Status));
  in.GET("/api/account-key/export", http::Bind(ak, &accountkey::Handlers::Export), {}, {admin});

  tags::Handlers* tg = h.tagHandlers;
  in.GET("/api/tags", http::Bind(tg, &tags::Handlers::List), kBlocking);
  in.POST("/api/tags", http::Bind(tg, &tags::Handlers::Create), kBlocking);
  in.PATCH("/api/tags/:id", http::Bind(tg, &tags::Handlers::Update), kBlocking);
  in.DELETE("/api/tags/:id", http::Bind(tg, &tags::Handlers::Delete), kBlocking);

  templates::Handlers* tp = h.templateHandlers;
  in.GET("/api/templates", http::Bind(tp, &templates::Handlers::List));
  in.GET("/api/templates/:id", http::Bind(tp, &templates::Handlers::Get));
  in.POST("/api/templates", http::Bind(tp, &templates::Handlers::Create), {}, {admin});
  in.PATCH("/api/templates/:id", http::Bind(tp, &templates::Handlers::Update), {}, {admin});
  in.DELETE("/api/templates/:id", http::Bind(tp, &templates::Handlers::Delete), {}, {admin});

  navitems::Handlers* nv = h.navItemHandlers;
  in.GET("/api/nav-items", http::Bind(nv, &navitems::Handlers::List));
  in.POST("/api/nav-items", http::Bind(nv, &navitems::Handlers::Create), {}, {admin});
  in.PATCH("/api/nav-items/:id", http::Bind(nv, &navitems::Handlers::Update), {}, {admin});
  in.DELETE("/api/nav-items/:id", http::Bind(nv, &navitems::Handlers::Delete), {}, {admin});
  in.POST("/api/nav-items/:id/reorder", http::Bind(nv, &navitems::Handlers::Reorder), {}, {admin});

  fileicons::Handlers* fi = h.fileIconHandlers;
  in.GET("/api/file-format-icons", http::Bind(fi, &fileicons::Handlers::List));
  in.POST("/api/file-format-icons", http::Bind(fi, &fileicons::Handlers::Create), {}, {admin});
  in.PATCH("/api/file-format-icons/:id", http::Bind(fi, &fileicons::Handlers::Update), {}, {admin});
  in.DELETE("/api/file-format-icons/:id", http::Bind(fi, &fileicons::Handlers::Delete), {}, {admin});

  in.GET("/api/users", http::Bind(u, &users::Handlers::List), {}, {admin});
  in.POST("/api/users", http::Bind(u, &users::Handlers::Create), kBlocking, {admin});
  in.PATCH("/api/users/:id/role", http::Bind(u, &users::Handlers::UpdateRole), {}, {admin});
  in.DELETE("/api/users/:id", http::Bind(u, &users::Handlers::Delete), {}, {admin});

  settings::Handlers* st = h.storageSettings;
  in.GET("/api/settings/storage", http::Bind(st, &settings::Handlers::GetStorage), kBlocking, {admin});
  in.POST("/api/settings/storage/move", http::Bind(st, &settings::Handlers::MoveStorage), kBlocking, {admin});

  const web::SPAHandler* spa = h.spa;
  router.Fallback([spa](http::ResponseWriter& w, http::Request& r) { spa->Serve(w, r); });
}

}  // namespace tw::node
