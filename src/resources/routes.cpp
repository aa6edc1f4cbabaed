// The catalogue's routes, each with where it runs and how large a body it takes.
#include "resources/handlers.hpp"

namespace tw::resources {
namespace {

using http::Bind;
using http::Mode;

// A resource's body carries its field values, Markdown documents among them: up to 8 MiB,
// parsed on the worker pool so that a large one never holds up an I/O thread.
constexpr size_t kResourceBodyLimit = 8 << 20;

}  // namespace

void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& admin) {
  // Blocking: may scan the whole catalogue (a text query of one or two characters reads
  // every resource).
  in.GET("/api/resources", Bind(this, &Handlers::List), {.mode = Mode::Blocking});
  in.POST("/api/resources", Bind(this, &Handlers::Create), {.mode = Mode::Blocking, .maxBody = kResourceBodyLimit});
  in.GET("/api/resources/:id", Bind(this, &Handlers::Get));
  in.PATCH("/api/resources/:id", Bind(this, &Handlers::Update),
           {.mode = Mode::Blocking, .maxBody = kResourceBodyLimit});
  in.DELETE("/api/resources/:id", Bind(this, &Handlers::Delete));
  in.GET("/api/resources/:id/secret", Bind(this, &Handlers::RevealSecret));
  in.PUT("/api/resources/:id/favorite", Bind(this, &Handlers::AddFavorite));
  in.DELETE("/api/resources/:id/favorite", Bind(this, &Handlers::RemoveFavorite));
  in.GET("/api/resources/:id/earlier-versions", Bind(this, &Handlers::EarlierVersions));
  in.POST("/api/resources/:id/earlier-versions/:versionId/restore", Bind(this, &Handlers::RestoreEarlierVersion));
  // Blocking: the same scan as a filtered list.
  in.GET("/api/search", Bind(this, &Handlers::Search), {.mode = Mode::Blocking});
  in.GET("/api/favorites", Bind(this, &Handlers::Favorites));
  in.GET("/api/recent", Bind(this, &Handlers::Recent));
  in.GET("/api/trash", Bind(this, &Handlers::ListTrash));
  in.POST("/api/trash/:id/restore", Bind(this, &Handlers::RestoreFromTrash));
  // Blocking: purging releases stored files, which may live in remote storage.
  in.DELETE("/api/trash/:id", Bind(this, &Handlers::PurgeFromTrash), {.mode = Mode::Blocking});
  in.DELETE("/api/trash", Bind(this, &Handlers::EmptyTrash), {.mode = Mode::Blocking});
  registerPasswordRoutes(in, admin);
}

}  // namespace tw::resources
