/*
 * Serves the two administrator storage-settings routes. GetStorage reports the configured backend:
 * the S3 connection settings for "s3", otherwise the local folder and its size when that can be
 * measured. MoveStorage checks, in order, that the backend is local, the body binds, the cleaned
 * path is absolute and differs from the current folder, and that the destination has at least the
 * current size free; it then migrates and saves the new path as the default. Refusals go through
 * writeServiceError and its kErrors table.
 */
#include "settings/handlers.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"
#include "storage/paths.hpp"

namespace tw::settings {
namespace {

struct moveLocalStorageRequest {
  std::string Path;
};

// The path is required, so an empty or missing path fails binding with ErrBind, answered 400.
const http::Binder<moveLocalStorageRequest> kMove("moveLocalStorageRequest",
                                                  {http::Field("Path", "path", &moveLocalStorageRequest::Path,
                                                               "required")});

// Refusals decided here rather than by the storage.
const Sentinel ErrNotLocal{"storage location can only be changed for the local backend"};
const Sentinel ErrRelativePath{"path must be absolute"};
const Sentinel ErrSameLocation{"that's already the current storage location"};
const Sentinel ErrFreeSpaceUnknown{"couldn't check free space"};  // answered with its own text

const http::ErrorRule kErrors[] = {
    {&ErrNotLocal, 400, ErrNotLocal.text},
    {&http::ErrBind, 400},
    {&ErrRelativePath, 400, ErrRelativePath.text},
    {&ErrSameLocation, 400, ErrSameLocation.text},
    {&ErrFreeSpaceUnknown, 400},
    {&storage::ErrUnusableDestination, 400},
};

// Bytes to GiB by dividing by 1<<30; for example 1610612736 bytes gives 1.5.
double gib(uint64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(uint64_t{1} << 30); }

}  // namespace

void writeServiceError(http::ResponseWriter& w, const Error& err) {
  http::WriteServiceError(w, err, kErrors, "settings");
}

void Handlers::GetStorage(http::ResponseWriter& w, http::Request&) {
  nlohmann::ordered_json out;
  out["backend"] = cfg_.StorageBackend;
  if (cfg_.StorageBackend == "s3") {
    out["s3Endpoint"] = cfg_.S3Endpoint;
    out["s3Region"] = cfg_.S3Region;
    out["s3Bucket"] = cfg_.S3Bucket;
    out["s3UseSSL"] = cfg_.S3UseSSL;
    out["s3PathStyle"] = cfg_.S3PathStyle;
  } else if (local_) {
    out["localPath"] = local_->BaseDir();
    // The size is left out of the answer when measuring fails.
    if (auto size = local_->Size()) out["localSizeBytes"] = *size;
  }
  http::WriteJSON(w, 200, out);
}

void Handlers::MoveStorage(http::ResponseWriter& w, http::Request& r) {
  if (!local_) return writeServiceError(w, ErrNotLocal);
  auto req = kMove.Bind(r.body);
  if (!req) return writeServiceError(w, req.error());

  std::string path = storage::CleanPath(req->Path);
  if (path[0] != '/') return writeServiceError(w, ErrRelativePath);
  // The comparison is with BaseDir as a plain string, after cleaning.
  if (path == local_->BaseDir()) return writeServiceError(w, ErrSameLocation);

  auto size = local_->Size();
  // This error matches no rule in kErrors, so it is logged and answered 500.
  if (!size) return writeServiceError(w, Errorf("measure current storage size: %w", size.error()));
  auto free = storage::FreeSpace(path);
  if (!free) {
    return writeServiceError(
        w, Error::WithKind(ErrFreeSpaceUnknown, Sprintf("couldn't check free space at %s: %v", path, free.error())));
  }
  uint64_t needed = static_cast<uint64_t>(*size);
  // Answered 409 with the byte figures: 2 GiB free and 3 GiB needed gives "2.0 GB free, 3.0 GB
  // needed" and a shortfall of 1073741824.
  if (*free < needed) {
    nlohmann::ordered_json out;
    out["error"] =
        fmt::format("not enough room at {}: {:.1f} GB free, {:.1f} GB needed", path, gib(*free), gib(needed));
    out["freeBytes"] = *free;
    out["requiredBytes"] = *size;
    out["shortfallBytes"] = needed - *free;
    return http::WriteJSON(w, 409, out);
  }

  if (auto moved = local_->Migrate(r.ctx, path); !moved) return writeServiceError(w, moved.error());

  nlohmann::ordered_json out;
  out["localPath"] = path;
  // Saving the default happens only after the move; a failure here does not undo the move and
  // still answers 200, with a warning.
  if (auto saved = config::WritePersistedLocalStoragePath(dataDir_, path); !saved) {
    out["warning"] =
        "moved successfully, but failed to save this as the default for next start: " + saved.error().message();
  }
  http::WriteJSON(w, 200, out);
}

void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& admin) {
  using http::Mode;
  // Measuring the local store walks every stored file; moving it copies them.
  in.GET("/api/settings/storage", http::Bind(this, &Handlers::GetStorage), {.mode = Mode::Blocking}, {admin});
  in.POST("/api/settings/storage/move", http::Bind(this, &Handlers::MoveStorage), {.mode = Mode::Blocking}, {admin});
}

}  // namespace tw::settings
