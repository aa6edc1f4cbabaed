// HTTP handlers of favourites, recent views and earlier versions.
#include "auth/request_values.hpp"
#include "base/rawjson.hpp"
#include "http/response.hpp"
#include "resources/handlers.hpp"

namespace tw::resources {

// The service first loads the resource for the caller, so unreadable or missing ids fail before
// the mark is touched; both routes answer {"favorite": on}.
void Handlers::setFavorite(http::ResponseWriter& w, http::Request& r, bool on) {
  auto set = service_.SetFavorite(r.Param("id"), auth::CallerOf(r), on);
  if (!set) return writeServiceError(w, set.error());
  http::WriteJSONText(w, 200, std::move(rawjson::ObjectWriter().Bool("favorite", on)).Finish());
}

void Handlers::AddFavorite(http::ResponseWriter& w, http::Request& r) { setFavorite(w, r, true); }
void Handlers::RemoveFavorite(http::ResponseWriter& w, http::Request& r) { setFavorite(w, r, false); }

// Favorites and Recent differ only in the service list they write.
void Handlers::Favorites(http::ResponseWriter& w, http::Request& r) {
  auto list = service_.Favorites(auth::CallerOf(r));
  if (!list) return writeServiceError(w, list.error());
  writeMaskedList(w, std::move(*list));
}

void Handlers::Recent(http::ResponseWriter& w, http::Request& r) {
  auto list = service_.Recent(auth::CallerOf(r));
  if (!list) return writeServiceError(w, list.error());
  writeMaskedList(w, std::move(*list));
}

// Each version is converted to JSON text separately and the texts are joined into one array.
void Handlers::EarlierVersions(http::ResponseWriter& w, http::Request& r) {
  auto versions = service_.EarlierVersions(r.Param("id"), auth::CallerOf(r));
  if (!versions) return writeServiceError(w, versions.error());
  std::vector<std::string> out;
  out.reserve(versions->size());
  for (const auto& v : *versions) out.push_back(ToJSON(v));
  http::WriteJSONText(w, 200, rawjson::Array(out));
}

// Takes both the resource id and the version id from the route.
void Handlers::RestoreEarlierVersion(http::ResponseWriter& w, http::Request& r) {
  auto restored = service_.RestoreEarlierVersion(r.Param("id"), r.Param("versionId"), auth::CallerOf(r));
  if (!restored) return writeServiceError(w, restored.error());
  writeMasked(w, 200, std::move(*restored));
}

}  // namespace tw::resources
