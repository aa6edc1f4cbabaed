/*
 * Binds vault requests, calls the service and answers with JSON. Every failure goes through
 * writeError, whose table gives each vault sentinel its status. Create, Update and Delete take the
 * vault id only from the route and never from the body.
 */
#include "vaults/handlers.hpp"

#include "http/binder.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"

namespace tw::vaults {
namespace {

// Create and Update share one binder. "name" is required there, but a name of only white space
// passes binding and is refused later by the service.
struct vaultRequest {
  std::string Name, Description;
};

const http::Binder<vaultRequest> kVault("vaultRequest",
                                        {http::Field("Name", "name", &vaultRequest::Name, "required"),
                                         http::Field("Description", "description", &vaultRequest::Description)});

// ErrVaultInUse has no fixed text. The tests expect its answer to carry the error's full message,
// including the count.
const http::ErrorRule kErrors[] = {
    {&ErrVaultNotFound, 404, ErrVaultNotFound.text},
    {&ErrNameRequired, 400, ErrNameRequired.text},
    {&ErrDefaultVault, 400, ErrDefaultVault.text},
    {&ErrVaultInUse, 409},
};

}  // namespace

void writeError(http::ResponseWriter& w, const Error& err, std::string_view internalText) {
  http::WriteServiceError(w, err, kErrors, "vaults", internalText);
}

void Handlers::List(http::ResponseWriter& w, http::Request& r) {
  auto list = service_.List(r.ctx);
  if (!list) return writeError(w, list.error(), "failed to list vaults");
  auto out = nlohmann::ordered_json::array();
  for (const auto& v : *list) out.push_back(ToJSON(v));
  http::WriteJSON(w, 200, out);
}

void Handlers::Create(http::ResponseWriter& w, http::Request& r) {
  // BindOrAnswer has already answered when binding fails, so the handler only returns.
  auto req = http::BindOrAnswer(w, r, kVault);
  if (!req) return;
  auto v = service_.Create(Vault{.Name = req->Name, .Description = req->Description});
  if (!v) return writeError(w, v.error());
  http::WriteJSON(w, 201, ToJSON(*v));
}

void Handlers::Update(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kVault);
  if (!req) return;
  auto v = service_.Update(Vault{.ID = r.Param("id"), .Name = req->Name, .Description = req->Description});
  if (!v) return writeError(w, v.error());
  http::WriteJSON(w, 200, ToJSON(*v));
}

void Handlers::Delete(http::ResponseWriter& w, http::Request& r) {
  // Errors here include ErrDefaultVault and ErrVaultInUse, which the table maps to 400 and 409.
  if (auto d = service_.Delete(r.ctx, r.Param("id")); !d) return writeError(w, d.error());
  w.WriteHeader(204);
}

// Listing and deleting count a vault's uses over every stored resource, so they run on the
// worker pool.
void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& admin) {
  using http::Mode;
  in.GET("/api/vaults", http::Bind(this, &Handlers::List), {.mode = Mode::Blocking});
  // Only Create, Update and Delete sit behind `admin`; listing needs only a signed-in user.
  in.POST("/api/vaults", http::Bind(this, &Handlers::Create), {}, {admin});
  in.PATCH("/api/vaults/:id", http::Bind(this, &Handlers::Update), {}, {admin});
  in.DELETE("/api/vaults/:id", http::Bind(this, &Handlers::Delete), {.mode = Mode::Blocking}, {admin});
}

}  // namespace tw::vaults
