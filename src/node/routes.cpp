#include "node/routes.hpp"

#include "node/guards.hpp"

namespace tw::node {
namespace {

using http::Mode;
using http::RouteOptions;

// Handlers that walk the attachment store or may scan the whole catalogue (a text query
// of one or two characters reads every resource) run on the worker pool.
const RouteOptions kBlocking{.mode = Mode::Blocking};
// A resource's body carries its field values, Markdown documents among them: up to 8 MiB,
// parsed on the worker pool so that a large one never holds up an I/O thread.
constexpr size_t kResourceBodyLimit = 8 << 20;
const RouteOptions kResourceWrite{.mode = Mode::Blocking, .maxBody = kResourceBodyLimit};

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
      .Use(RequireAuth(*h.tokens, [service](const std::string& id) { return service->SessionLookup(id); },
                       cfg.SecureCookies))
      .Use(h.events->Watch());
  auto admin = RequireRole("admin");

  h.events->RegisterRoutes(in);
  h.userHandlers->RegisterRoutes(in, admin);

  resources::Handlers* rs = h.resourceHandlers;
  in.GET("/api/resources", http::Bind(rs, &resources::Handlers::List), kBlocking);
  in.POST("/api/resources", http::Bind(rs, &resources::Handlers::Create), kResourceWrite);
  in.GET("/api/resources/:id", http::Bind(rs, &resources::Handlers::Get));
  in.PATCH("/api/resources/:id", http::Bind(rs, &resources::Handlers::Update), kResourceWrite);
  in.DELETE("/api/resources/:id", http::Bind(rs, &resources::Handlers::Delete));
  in.GET("/api/resources/:id/secret", http::Bind(rs, &resources::Handlers::RevealSecret));
  in.PUT("/api/resources/:id/favorite", http::Bind(rs, &resources::Handlers::AddFavorite));
  in.DELETE("/api/resources/:id/favorite", http::Bind(rs, &resources::Handlers::RemoveFavorite));
  in.GET("/api/resources/:id/earlier-versions", http::Bind(rs, &resources::Handlers::EarlierVersions));
  in.POST("/api/resources/:id/earlier-versions/:versionId/restore",
          http::Bind(rs, &resources::Handlers::RestoreEarlierVersion));
  in.GET("/api/search", http::Bind(rs, &resources::Handlers::Search), kBlocking);
  in.GET("/api/favorites", http::Bind(rs, &resources::Handlers::Favorites));
  in.GET("/api/recent", http::Bind(rs, &resources::Handlers::Recent));
  in.GET("/api/trash", http::Bind(rs, &resources::Handlers::ListTrash));
  in.POST("/api/trash/:id/restore", http::Bind(rs, &resources::Handlers::RestoreFromTrash));
  in.DELETE("/api/trash/:id", http::Bind(rs, &resources::Handlers::PurgeFromTrash), kBlocking);
  in.DELETE("/api/trash", http::Bind(rs, &resources::Handlers::EmptyTrash), kBlocking);

  // Uploads go from the socket to the store as they arrive; the limit leaves room for the
  // form around a file of the largest size, which the handler checks itself.
  attachments::Handlers* at = h.attachmentHandlers;
  in.GET("/api/resources/:id/files", http::Bind(at, &attachments::Handlers::List));
  in.POST("/api/resources/:id/files", http::Bind(at, &attachments::Handlers::Upload),
          {.mode = Mode::Stream, .streamBody = true, .maxBody = attachments::kMaxUploadBytes + (1 << 20)});
  in.GET("/api/resources/:id/files/:fileId", http::Bind(at, &attachments::Handlers::Download), {.mode = Mode::Stream});
  in.GET("/api/resources/:id/files/:fileId/size", http::Bind(at, &attachments::Handlers::Size), kBlocking);
  in.DELETE("/api/resources/:id/files/:fileId", http::Bind(at, &attachments::Handlers::Delete), kBlocking);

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
