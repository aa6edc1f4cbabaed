/*
 * Keeps each embedded file with its content type, ETag and cache policy in a map keyed by path,
 * and serves from it, answering index.html for paths it lacks.
 */
#include "web/spa.hpp"

#include "http/response.hpp"
#include "http/static_files.hpp"

namespace tw::web {

Result<SPAHandler> SPAHandler::New(const std::vector<EmbeddedFile>& files) {
  SPAHandler h;
  for (const auto& f : files) {
    std::string name(f.name);
    // With no '/', npos + 1 wraps to 0 and the whole name is the base.
    std::string_view base = f.name.substr(f.name.rfind('/') + 1);
    std::string cache;
    if (name == "index.html") {
      cache = "no-cache";
    } else if (base.find('-') != std::string_view::npos) {
      cache = "public, max-age=31536000, immutable";
    }
    h.files_.emplace(name, File{f.data, http::ContentTypeFor(name), http::ETagFor(f.data), cache});
  }
  if (!h.files_.contains("index.html")) {
    return Unexpected(Error::New("open dist/index.html: file does not exist"));
  }
  return h;
}

void SPAHandler::Serve(http::ResponseWriter& w, http::Request& r) const {
  if (r.path.starts_with("/api/")) {
    http::WriteError(w, 404, "not found");
    return;
  }
  std::string_view name = r.path;
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.empty()) name = "index.html";
  auto it = files_.find(name);
  if (it == files_.end()) it = files_.find(std::string_view("index.html"));
  const File& f = it->second;
  if (!f.cacheControl.empty()) w.Header().Set("Cache-Control", f.cacheControl);
  http::ServeContent(w, r, f.data, f.contentType, f.etag);
}

}  // namespace tw::web
