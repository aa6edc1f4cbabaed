// HTTP handlers of the search and of revealing a secret.
#include "auth/request_values.hpp"
#include "base/rawjson.hpp"
#include "http/response.hpp"
#include "resources/handlers.hpp"

namespace tw::resources {

void Handlers::Search(http::ResponseWriter& w, http::Request& r) {
  // The raw query goes to Service::Search, which trims it and answers an empty one with an empty
  // array.
  auto hits = service_.Search(r.ctx, r.Query("q"), auth::CallerOf(r));
  if (!hits) return writeServiceError(w, hits.error());
  std::vector<std::string> out;
  out.reserve(hits->size());
  for (const auto& h : *hits) out.push_back(ToJSON(h));
  http::WriteJSONText(w, 200, rawjson::Array(out));
}

void Handlers::RevealSecret(http::ResponseWriter& w, http::Request& r) {
  const std::string id = r.Param("id");
  const auth::Caller caller = auth::CallerOf(r);
  auto secret = service_.RevealSecret(id, caller);
  if (secret) return http::WriteJSONText(w, 200, std::move(rawjson::ObjectWriter().String("secret", *secret)).Finish());
  // Only ErrForeignMachine, which RevealSecret returns when decryption fails authentication, falls
  // through to answering with the sealed text; every other error is answered as an error.
  if (!Is(secret.error(), ErrForeignMachine)) return writeServiceError(w, secret.error());
  // Reads the row again under the same access checks, then answers 200 with locked set and the
  // ciphertext as stored.
  auto sealed = service_.SecretCiphertext(id, caller);
  if (!sealed) return writeServiceError(w, sealed.error());
  http::WriteJSONText(w, 200,
                      std::move(rawjson::ObjectWriter().Bool("locked", true).String("ciphertext", *sealed)).Finish());
}

}  // namespace tw::resources
