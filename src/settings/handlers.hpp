// HTTP handlers for the storage settings: what the attachment store is, and moving the
// local store to another folder. Both are for administrators.
#pragma once

#include <string>

#include "config/config.hpp"
#include "http/router.hpp"
#include "storage/local.hpp"

namespace tw::settings {

// Answers the module's errors with their status and text; logs any other and answers 500.
void writeServiceError(http::ResponseWriter& w, const Error& err);

class Handlers {
 public:
  // `local` is the local backend, or null when the store is an S3 bucket.
  Handlers(const config::Config& cfg, storage::LocalBackend* local, std::string dataDir)
      : cfg_(cfg), local_(local), dataDir_(std::move(dataDir)) {}

  // Adds the module's routes to the signed-in group `in`, those for administrators only
  // behind `admin`. This object must outlive the router.
  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);

  // GET /api/settings/storage
  void GetStorage(http::ResponseWriter& w, http::Request& r);
  // POST /api/settings/storage/move: copies every stored file.
  void MoveStorage(http::ResponseWriter& w, http::Request& r);

 private:
  const config::Config& cfg_;
  storage::LocalBackend* const local_;
  const std::string dataDir_;
};

}  // namespace tw::settings
