// The attachment routes, each with where it runs and how large a body it takes.
#include "attachments/handlers.hpp"

namespace tw::attachments {
namespace {

using http::Bind;
using http::Mode;

// The form around a file of the largest size, which Upload checks itself, fits in this.
constexpr size_t kUploadBodyLimit = kMaxUploadBytes + (1 << 20);

}  // namespace

void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& /*admin*/) {
  in.GET("/api/resources/:id/files", Bind(this, &Handlers::List));
  // Streamed: the upload goes from the socket to the store as it arrives.
  in.POST("/api/resources/:id/files", Bind(this, &Handlers::Upload),
          {.mode = Mode::Stream, .streamBody = true, .maxBody = kUploadBodyLimit});
  // Streamed: the file goes from the store to the socket in chunks.
  in.GET("/api/resources/:id/files/:fileId", Bind(this, &Handlers::Download), {.mode = Mode::Stream});
  // Blocking: an image variant is read from the store and converted.
  in.GET("/api/resources/:id/files/:fileId/size", Bind(this, &Handlers::Size), {.mode = Mode::Blocking});
  // Blocking: releasing the stored file may reach remote storage.
  in.DELETE("/api/resources/:id/files/:fileId", Bind(this, &Handlers::Delete), {.mode = Mode::Blocking});
}

}  // namespace tw::attachments
