#include "accountkey/handlers.hpp"

#include <nlohmann/json.hpp>

#include "auth/request_values.hpp"
#include "base/encoding.hpp"
#include "http/response.hpp"

namespace tw::accountkey {

// The guards in front of these routes already answer these cases; the checks here keep
// the key from leaking should a route ever be registered without them.

void Handlers::Status(http::ResponseWriter& w, http::Request& r) {
  if (auth::UserID(r).empty()) return http::WriteError(w, 401, "not authenticated");
  nlohmann::ordered_json body = {
      {"id", ring_->Current().ID},
      {"known", ring_->All().size()},
      {"exportable", exportable_},
  };
  http::WriteJSON(w, 200, body);
}

void Handlers::Export(http::ResponseWriter& w, http::Request& r) {
  if (auth::UserID(r).empty()) return http::WriteError(w, 401, "not authenticated");
  if (!auth::IsAdmin(r)) return http::WriteError(w, 403, "forbidden");
  if (!exportable_) {
    return http::WriteError(w, 403, "这台机器上不提供导出密钥,请到你自己的电脑上导出");
  }
  // One snapshot, so that the id always names the key sent beside it.
  Key current = ring_->Current();
  nlohmann::ordered_json body = {{"id", current.ID}, {"key", Base64Encode(current.Material)}};
  http::WriteJSON(w, 200, body);
}

}  // namespace tw::accountkey
