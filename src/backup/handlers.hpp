// POST /api/backup: the whole node as a passphrase-sealed backup file, streamed to the
// administrator's browser as it is written.
#pragma once

#include <functional>

#include "backup/archive.hpp"
#include "http/router.hpp"

namespace tw::backup {

class Handlers {
 public:
  // `source` builds a fresh Source for each backup.
  explicit Handlers(std::function<Source()> source) : source_(std::move(source)) {}

  // Adds the download to the signed-in group `in`, behind `admin`. This object must
  // outlive the router.
  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);

  void Download(http::ResponseWriter& w, http::Request& r);

 private:
  std::function<Source()> source_;
};

}  // namespace tw::backup
