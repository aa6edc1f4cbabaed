#include "node/routes.hpp"

#include "node/guards.hpp"

namespace tw::node {
namespace {

using http::Mode;
using http::RouteOptions;

template <class H>
http::Handler bindTo(H* target, void (H::*method)(http::ResponseWriter&, http::Request&)) {
  return [target, method](http::ResponseWriter& w, http::Request& r) { (target->*method)(w, r); };
}

// Handlers that hash passwords, walk the attachment store or may scan the whole catalogue
// (a text query of one or two characters reads every resource) run on the worker pool. So
// do tag writes: each tag given to a resource, and each resource under a renamed or
// deleted tag, re-indexes that resource for search; the tag list counts over every tag.
const RouteOptions kBlocking{.mode = Mode::Blocking};
// A resource's body carries its field values, Markdown documents among them: up to 8 MiB,
// parsed on the worker pool so that a large one never holds up an I/O thread.
constexpr size_t kResourceBodyLimit = 8 << 20;
const RouteOptions kResourceWrite{.mode = Mode::Blocking, .maxBody = kResourceBodyLimit};

}  // namespace

void RegisterRoutes(http::Router& router, const Handlers& h) {
  const config::Config& cfg = *h.cfg;
  if (h.loopbackMode) router.Use(RequireLoopbackHost());

  auto pub = router.Root();
  pub.Use(RequireSameOrigin(h.loopbackMode)).Use(RequireMutationHeader());
  users::Handlers* u = h.userHandlers;
  if (cfg.Role == "node") pub.POST("/api/auth/register", bindTo(u, &users::Handlers::Register), kBlocking);
  pub.POST("/api/auth/login", bindTo(u, &users::Handlers::Login), kBlocking);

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
  in.POST("/api/auth/logout", bindTo(u, &users::Handlers::Logout));
  in.GET("/api/auth/me", bindTo(u, &users::Handlers::Me));
  in.POST("/api/auth/password", bindTo(u, &users::Handlers::ChangePassword), kBlocking);

  resources::Handlers* rs = h.resourceHandlers;
  in.GET("/api/resources", bindTo(rs, &resources::Handlers::List), kBlocking);
  in.POST("/api/resources", bindTo(rs, &resources::Handlers::Create), kResourceWrite);
  in.GET("/api/resources/:id", bindTo(rs, &resources::Handlers::Get));
  in.PATCH("/api/resources/:id", bindTo(rs, &resources::Handlers::Update), kResourceWrite);
  in.DELETE("/api/resources/:id", bindTo(rs, &resources::Handlers::Delete));
  in.GET("/api/resources/:id/secret", bindTo(rs, &resources::Handlers::RevealSecret));
  in.PUT("/api/resources/:id/favorite", bindTo(rs, &resources::Handlers::AddFavorite));
  in.DELETE("/api/resources/:id/favorite", bindTo(rs, &resources::Handlers::RemoveFavorite));
  in.GET("/api/resources/:id/earlier-versions", bindTo(rs, &resources::Handlers::EarlierVersions));
  in.POST("/api/resources/:id/earlier-versions/:versionId/restore",
          bindTo(rs, &resources::Handlers::RestoreEarlierVersion));
  in.GET("/api/search", bindTo(rs, &resources::Handlers::Search), kBlocking);
  in.GET("/api/favorites", bindTo(rs, &resources::Handlers::Favorites));
  in.GET("/api/recent", bindTo(rs, &resources::Handlers::Recent));
  in.GET("/api/trash", bindTo(rs, &resources::Handlers::ListTrash));
  in.POST("/api/trash/:id/restore", bindTo(rs, &resources::Handlers::RestoreFromTrash));
  in.DELETE("/api/trash/:id", bindTo(rs, &resources::Handlers::PurgeFromTrash), kBlocking);
  in.DELETE("/api/trash", bindTo(rs, &resources::Handlers::EmptyTrash), kBlocking);

  // Uploads go from the socket to the store as they arrive; the limit leaves room for the
  // form around a file of the largest size, which the handler checks itself.
  attachments::Handlers* at = h.attachmentHandlers;
  in.GET("/api/resources/:id/files", bindTo(at, &attachments::Handlers::List));
  in.POST("/api/resources/:id/files", bindTo(at, &attachments::Handlers::Upload),
          {.mode = Mode::Stream, .streamBody = true, .maxBody = attachments::kMaxUploadBytes + (1 << 20)});
  in.GET("/api/resources/:id/files/:fileId", bindTo(at, &attachments::Handlers::Download), {.mode = Mode::Stream});
  in.GET("/api/resources/:id/files/:fileId/size", bindTo(at, &attachments::Handlers::Size), kBlocking);
  in.DELETE("/api/resources/:id/files/:fileId", bindTo(at, &attachments::Handlers::Delete), kBlocking);

  accountkey::Handlers* ak = h.accountKeyHandlers;
  in.GET("/api/account-key", bindTo(ak, &accountkey::Handlers::Status));
  in.GET("/api/account-key/export", bindTo(ak, &accountkey::Handlers::Export), {}, {admin});

  tags::Handlers* tg = h.tagHandlers;
  in.GET("/api/tags", bindTo(tg, &tags::Handlers::List), kBlocking);
  in.POST("/api/tags", bindTo(tg, &tags::Handlers::Create), kBlocking);
  in.PATCH("/api/tags/:id", bindTo(tg, &tags::Handlers::Update), kBlocking);
  in.DELETE("/api/tags/:id", bindTo(tg, &tags::Handlers::Delete), kBlocking);

  templates::Handlers* tp = h.templateHandlers;
  in.GET("/api/templates", bindTo(tp, &templates::Handlers::List));
  in.GET("/api/templates/:id", bindTo(tp, &templates::Handlers::Get));
  in.POST("/api/templates", bindTo(tp, &templates::Handlers::Create), {}, {admin});
  in.PATCH("/api/templates/:id", bindTo(tp, &templates::Handlers::Update), {}, {admin});
  in.DELETE("/api/templates/:id", bindTo(tp, &templates::Handlers::Delete), {}, {admin});

  navitems::Handlers* nv = h.navItemHandlers;
  in.GET("/api/nav-items", bindTo(nv, &navitems::Handlers::List));
  in.POST("/api/nav-items", bindTo(nv, &navitems::Handlers::Create), {}, {admin});
  in.PATCH("/api/nav-items/:id", bindTo(nv, &navitems::Handlers::Update), {}, {admin});
  in.DELETE("/api/nav-items/:id", bindTo(nv, &navitems::Handlers::Delete), {}, {admin});
  in.POST("/api/nav-items/:id/reorder", bindTo(nv, &navitems::Handlers::Reorder), {}, {admin});

  fileicons::Handlers* fi = h.fileIconHandlers;
  in.GET("/api/file-format-icons", bindTo(fi, &fileicons::Handlers::List));
  in.POST("/api/file-format-icons", bindTo(fi, &fileicons::Handlers::Create), {}, {admin});
  in.PATCH("/api/file-format-icons/:id", bindTo(fi, &fileicons::Handlers::Update), {}, {admin});
  in.DELETE("/api/file-format-icons/:id", bindTo(fi, &fileicons::Handlers::Delete), {}, {admin});

  in.GET("/api/users", bindTo(u, &users::Handlers::List), {}, {admin});
  in.POST("/api/users", bindTo(u, &users::Handlers::Create), kBlocking, {admin});
  in.PATCH("/api/users/:id/role", bindTo(u, &users::Handlers::UpdateRole), {}, {admin});
  in.DELETE("/api/users/:id", bindTo(u, &users::Handlers::Delete), {}, {admin});

  settings::Handlers* st = h.storageSettings;
  in.GET("/api/settings/storage", bindTo(st, &settings::Handlers::GetStorage), kBlocking, {admin});
  in.POST("/api/settings/storage/move", bindTo(st, &settings::Handlers::MoveStorage), kBlocking, {admin});

  const web::SPAHandler* spa = h.spa;
  router.Fallback([spa](http::ResponseWriter& w, http::Request& r) { spa->Serve(w, r); });
}

}  // namespace tw::node
