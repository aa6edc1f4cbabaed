// The handler for every request no route matches: 404 JSON under /api/, otherwise the web
// app's embedded files, with index.html for the app's own client-side routes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "http/request.hpp"
#include "web/embedded.hpp"

namespace tw::web {

class SPAHandler {
 public:
  // Fails when the files hold no index.html.
  static Result<SPAHandler> New(const std::vector<EmbeddedFile>& files);

  void Serve(http::ResponseWriter& w, http::Request& r) const;

 private:
  struct File {
    std::string_view data;
    std::string contentType;
    std::string etag;
    std::string cacheControl;
  };
  std::map<std::string, File, std::less<>> files_;
};

}  // namespace tw::web
