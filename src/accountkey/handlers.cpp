#include "accountkey/handlers.hpp"

#include <nlohmann/json.hpp>

#include "auth/request_values.hpp"
#include "base/encoding.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"

namespace tw::accountkey {

namespace {

// The guards in front of these routes already answer the first two; the checks here keep
// the key from leaking should a route ever be registered without them.
const Sentinel ErrNotAuthenticated{"not authenticated"};
const Sentinel ErrNotAdmin{"forbidden"};
const Sentinel ErrNotExportable{"the key is not exportable from this machine"};

const http::ErrorRule kErrors[] = {
    {&ErrNotAuthenticated, 401, ErrNotAuthenticated.text},
    {&ErrNotAdmin, 403, ErrNotAdmin.text},
    {&ErrNotExportable, 403, "这台机器上不提供导出密钥,请到你自己的电脑上导出"},
};

}  // namespace

void writeServiceError(http::ResponseWriter& w, const Error& err) {
  http::WriteServiceError(w, err, kErrors, "accountkey");
}

void Handlers::Status(http::ResponseWriter& w, http::Request& r) {
  if (auth::UserID(r).empty()) return writeServiceError(w, ErrNotAuthenticated);
  nlohmann::ordered_json body = {
      {"id", ring_->Current().ID},
      {"known", ring_->All().size()},
      {"exportable", exportable_},
  };
  http::WriteJSON(w, 200, body);
}

void Handlers::Export(http::ResponseWriter& w, http::Request& r) {
  if (auth::UserID(r).empty()) return writeServiceError(w, ErrNotAuthenticated);
  if (!auth::IsAdmin(r)) return writeServiceError(w, ErrNotAdmin);
  if (!exportable_) return writeServiceError(w, ErrNotExportable);
  // One snapshot, so that the id always names the key sent beside it.
  Key current = ring_->Current();
  nlohmann::ordered_json body = {{"id", current.ID}, {"key", Base64Encode(current.Material)}};
  http::WriteJSON(w, 200, body);
}

void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& admin) {
  using http::Mode;
  in.GET("/api/account-key", http::Bind(this, &Handlers::Status), {.mode = Mode::Inline});
  in.GET("/api/account-key/export", http::Bind(this, &Handlers::Export), {.mode = Mode::Inline}, {admin});
}

}  // namespace tw::accountkey
