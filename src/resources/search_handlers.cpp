// HTTP handlers of the search and of revealing a secret.
#include "auth/request_values.hpp"
#include "base/rawjson.hpp"
#include "http/response.hpp"
#include "resources/handlers.hpp"

namespace tw::resources {

void Handlers::Search(http::ResponseWriter& w, http::Request& r) {
  auto hits = service_.Search(r.Query("q"), auth::UserID(r), auth::IsAdmin(r));
  if (!hits) return writeServiceError(w, hits.error());
  std::vector<std::string> out;
  out.reserve(hits->size());
  for (const auto& h : *hits) out.push_back(ToJSON(h));
  http::WriteJSONText(w, 200, rawjson::Array(out));
}

void Handlers::RevealSecret(http::ResponseWriter& w, http::Request& r) {
  std::string id = r.Param("id"), user = auth::UserID(r);
  bool admin = auth::IsAdmin(r);
  auto secret = service_.RevealSecret(id, user, admin);
  if (secret) return http::WriteJSONText(w, 200, std::move(rawjson::ObjectWriter().String("secret", *secret)).Finish());
  if (!Is(secret.error(), ErrForeignMachine)) return writeServiceError(w, secret.error());
  auto sealed = service_.SecretCiphertext(id, user, admin);
  if (!sealed) return writeServiceError(w, sealed.error());
  http::WriteJSONText(w, 200, std::move(rawjson::ObjectWriter().Bool("locked", true).String("ciphertext", *sealed)).Finish());
}

}  // namespace tw::resources
