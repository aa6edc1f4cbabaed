// The automatic-backup routes under /api/backup/auto, for administrators. Every success
// answers the status: the settings, when the next run is due, and folders to suggest.
#pragma once

#include "backup/auto.hpp"
#include "http/router.hpp"

namespace tw::backup {

class AutoHandlers {
 public:
  explicit AutoHandlers(Auto& runner) : auto_(runner) {}

  // Adds the routes to the signed-in group `in`, behind `admin`. This object must outlive
  // the router.
  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);

  void Get(http::ResponseWriter& w, http::Request& r);
  void Enable(http::ResponseWriter& w, http::Request& r);
  void SetKeep(http::ResponseWriter& w, http::Request& r);
  void Disable(http::ResponseWriter& w, http::Request& r);
  void RunNow(http::ResponseWriter& w, http::Request& r);
  void Verify(http::ResponseWriter& w, http::Request& r);

 private:
  void writeStatus(http::ResponseWriter& w, const AutoConfig& c);

  Auto& auto_;
};

}  // namespace tw::backup
