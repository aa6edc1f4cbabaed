/*
 * Serves the signed-in user's own API keys: listing, creating, revoking and deleting. Each handler
 * takes the user ID from the request values, calls the Store, and answers failures through
 * writeError, which maps sentinel errors to statuses with kErrors. Create binds the JSON body with
 * kCreate and parses the optional expiry before the Store validates the rest. Its 201 response is
 * the only place the token text appears.
 */
#include "apikeys/handlers.hpp"

#include "auth/request_values.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"

namespace tw::apikeys {
namespace {

struct createRequest {
  std::string Name;
  std::vector<std::string> Modules;
  std::string Access;
  std::optional<std::string> ExpiresAt;
};

// Maps the JSON fields name, modules, access and expiresAt; expiresAt may be absent, leaving the
// optional empty.
const http::Binder<createRequest> kCreate("createRequest",
                                          {http::Field("Name", "name", &createRequest::Name),
                                           http::Field("Modules", "modules", &createRequest::Modules),
                                           http::Field("Access", "access", &createRequest::Access),
                                           http::Field("ExpiresAt", "expiresAt", &createRequest::ExpiresAt)});

// Bind failures, bad times and refused key input answer 400. ErrNoSuchKey, including another
// user's key, answers 404.
const http::ErrorRule kErrors[] = {
    {&http::ErrBind, 400},
    {&ErrBadTime, 400},
    {&ErrInvalidKeyInput, 400, nullptr, true},
    {&ErrNoSuchKey, 404, "没有这个密钥"},
};

}  // namespace

void writeError(http::ResponseWriter& w, const Error& err) { http::WriteServiceError(w, err, kErrors, "apikeys"); }

void Handlers::List(http::ResponseWriter& w, http::Request& r) {
  auto keys = store_.List(auth::UserID(r));
  // The store error is wrapped with %w, so the sentinel rules in kErrors still match it.
  if (!keys) return writeError(w, Errorf("list: %w", keys.error()));
  auto out = nlohmann::ordered_json::array();
  for (const Key& k : *keys) out.push_back(ToJSON(k));
  http::WriteJSON(w, 200, out);
}

void Handlers::Create(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kCreate);
  // An empty result means the binder has already answered; nothing more is written.
  if (!req) return;
  CreateInput in{.Name = req->Name, .Modules = req->Modules, .Access = req->Access};
  // Without expiresAt the key never expires. A time that fails to parse is answered unwrapped.
  if (req->ExpiresAt) {
    auto at = ParseTime(*req->ExpiresAt);
    if (!at) return writeError(w, at.error());
    in.ExpiresAt = *at;
  }
  auto created = store_.Create(auth::UserID(r), in);
  if (!created) return writeError(w, Errorf("create: %w", created.error()));
  nlohmann::ordered_json view = ToJSON(created->second);
  // The token is added only to this view; ToJSON never includes it, so List cannot show it again.
  view["token"] = created->first;
  http::WriteJSON(w, 201, view);
}

void Handlers::Revoke(http::ResponseWriter& w, http::Request& r) {
  // The store treats revoking an already revoked key as success, so repeating this answers 204
  // again.
  if (auto done = store_.Revoke(auth::UserID(r), r.Param("id")); !done) {
    return writeError(w, Errorf("change: %w", done.error()));
  }
  w.WriteHeader(204);
}

void Handlers::Delete(http::ResponseWriter& w, http::Request& r) {
  if (auto done = store_.Delete(auth::UserID(r), r.Param("id")); !done) {
    return writeError(w, Errorf("change: %w", done.error()));
  }
  w.WriteHeader(204);
}

// Every route acts on auth::UserID(r), so a user can only reach keys whose user_id matches theirs.
void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware&) {
  in.GET("/api/api-keys", http::Bind(this, &Handlers::List));
  in.POST("/api/api-keys", http::Bind(this, &Handlers::Create));
  in.POST("/api/api-keys/:id/revoke", http::Bind(this, &Handlers::Revoke));
  in.DELETE("/api/api-keys/:id", http::Bind(this, &Handlers::Delete));
}

}  // namespace tw::apikeys
