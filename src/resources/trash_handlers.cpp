// HTTP handlers of the trash.
#include "auth/request_values.hpp"
#include "base/rawjson.hpp"
#include "http/response.hpp"
#include "resources/handlers.hpp"

namespace tw::resources {

void Handlers::ListTrash(http::ResponseWriter& w, http::Request& r) {
  auto items = service_.ListTrash(auth::CallerOf(r));
  if (!items) return writeServiceError(w, items.error());
  std::vector<std::string> out;
  out.reserve(items->size());
  for (const auto& item : *items) out.push_back(ToJSON(item));
  // Each item is serialized on its own and spliced raw into the array; the retention period goes
  // alongside.
  http::WriteJSONText(
      w, 200,
      std::move(rawjson::ObjectWriter().Raw("items", rawjson::Array(out)).Int("retentionDays", kTrashRetentionDays))
          .Finish());
}

void Handlers::RestoreFromTrash(http::ResponseWriter& w, http::Request& r) {
  auto restored = service_.Restore(r.Param("id"), auth::CallerOf(r));
  // Errors such as ErrForbidden or ErrNotFound are mapped by writeServiceError; success is 204
  // with no body.
  if (!restored) return writeServiceError(w, restored.error());
  w.WriteHeader(204);
}

void Handlers::PurgeFromTrash(http::ResponseWriter& w, http::Request& r) {
  auto purged = service_.Purge(r.Param("id"), auth::CallerOf(r));
  if (!purged) return writeServiceError(w, purged.error());
  w.WriteHeader(204);
}

void Handlers::EmptyTrash(http::ResponseWriter& w, http::Request& r) {
  // Passing the request's context lets a client that leaves stop the emptying between items; the
  // number reported is of items listed.
  auto purged = service_.EmptyTrash(r.ctx, auth::CallerOf(r));
  if (!purged) return writeServiceError(w, purged.error());
  http::WriteJSONText(w, 200, std::move(rawjson::ObjectWriter().Int("purged", *purged)).Finish());
}

}  // namespace tw::resources
