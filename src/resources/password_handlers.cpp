// HTTP handlers of password fields and of vault-wide envelope work.
#include "auth/request_values.hpp"
#include "base/rawjson.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"
#include "resources/handlers.hpp"

namespace tw::resources {
namespace {

using http::Bind;
using http::Mode;

// The bound PATCH body. Value reaches the service as the exact bytes sent.
struct setPasswordBody {
  std::string FieldKey;
  http::RawJSON Value;  // byte-exact; "null" passes here and fails the envelope check
  bool Rekey = false;
};

// Only fieldKey carries the required rule. SetPassword checks for the value from its raw bytes.
const http::Binder<setPasswordBody> kSetPassword(
    "SetPasswordInput",
    {http::Field("FieldKey", "fieldKey", &setPasswordBody::FieldKey, "required"),
     http::Field("Value", "value", &setPasswordBody::Value), http::Field("Rekey", "rekey", &setPasswordBody::Rekey)});

// A re-key body carries every envelope of a vault.
constexpr size_t kRekeyBodyLimit = 8 << 20;

// Wraps ErrInvalidInput so callers matching that sentinel still find it, with the detail appended.
Error badRekey(std::string_view what) { return Errorf("%w: %s", Error(ErrInvalidInput), what); }

// The text of a member that must be a string.
Result<std::string> textMember(const std::vector<rawjson::Member>& members, std::string_view key) {
  // The first member with the key wins. An absent member yields an empty string, not an error,
  // while a present member that is not a JSON string is refused.
  for (const auto& m : members) {
    if (m.key != key) continue;
    auto text = rawjson::DecodeString(m.raw);
    if (!text) return Unexpected(badRekey(Sprintf("%s must be text", key)));
    return std::move(*text);
  }
  return std::string();
}

// Answers the raw bytes of the first matching member, or an empty string when none exists. Callers
// treat that empty string as absent.
std::string rawMember(const std::vector<rawjson::Member>& members, std::string_view key) {
  for (const auto& m : members) {
    if (m.key == key) return m.raw;
  }
  return "";
}

// The members of each object in an array member; an absent or null member is no items.
Result<std::vector<std::vector<rawjson::Member>>> objectsIn(const std::vector<rawjson::Member>& body,
                                                            std::string_view key) {
  std::vector<std::vector<rawjson::Member>> out;
  std::string raw = rawMember(body, key);
  // An absent member and an explicit null both give an empty list.
  if (raw.empty() || raw == "null") return out;
  auto items = rawjson::ParseArray(raw);
  if (!items) return Unexpected(badRekey(Sprintf("%s must be a list of objects", key)));
  for (const auto& item : *items) {
    auto members = rawjson::ParseObject(item);
    // One item that is not an object fails the whole body.
    if (!members) return Unexpected(badRekey(Sprintf("%s must be a list of objects", key)));
    out.push_back(std::move(*members));
  }
  return out;
}

// The envelopes kept as the bytes they were sent with.
Result<VaultRekey> parseRekey(std::string_view body) {
  // A missing resourceId, fieldKey or id becomes an empty string, and a missing envelope becomes
  // empty raw bytes. These are left for the service's checks.
  auto members = rawjson::ParseObject(body);
  if (!members) return Unexpected(badRekey("the body must be an object with trashed and history"));
  VaultRekey out;
  // trashed is parsed before history. The first bad item stops parsing, and nothing reaches the
  // service.
  TW_ASSIGN_OR_RETURN(auto trashed, objectsIn(*members, "trashed"));
  for (const auto& t : trashed) {
    TrashedPassword p;
    TW_ASSIGN_OR_RETURN(p.ResourceID, textMember(t, "resourceId"));
    TW_ASSIGN_OR_RETURN(p.FieldKey, textMember(t, "fieldKey"));
    p.Envelope = rawMember(t, "envelope");
    out.Trashed.push_back(std::move(p));
  }
  TW_ASSIGN_OR_RETURN(auto history, objectsIn(*members, "history"));
  for (const auto& h : history) {
    HistoryRekey e;
    TW_ASSIGN_OR_RETURN(e.ID, textMember(h, "id"));
    e.Envelope = rawMember(h, "envelope");
    out.History.push_back(std::move(e));
  }
  return out;
}

}  // namespace

void Handlers::SetPassword(http::ResponseWriter& w, http::Request& r) {
  // BindOrAnswer writes its own error answer, so a failed bind only needs a return here.
  auto body = http::BindOrAnswer(w, r, kSetPassword);
  if (!body) return;
  // Present is enough: null binds and is refused as an envelope by the service.
  if (body->Value.bytes.empty()) {
    // Empty raw bytes mean the value member was absent. This is answered with 400 before the
    // service is called.
    return http::WriteError(w, 400,
                            "Key: 'SetPasswordInput.Value' Error:Field validation for 'Value' failed on the "
                            "'required' tag");
  }
  auto updated = service_.SetPassword(
      r.Param("id"), auth::CallerOf(r),
      SetPasswordInput{.FieldKey = body->FieldKey, .Value = std::move(body->Value.bytes), .Rekey = body->Rekey});
  if (!updated) return writeServiceError(w, updated.error());
  // The updated resource is answered through writeMasked rather than as its plain JSON.
  writeMasked(w, 200, std::move(*updated));
}

void Handlers::ClearPassword(http::ResponseWriter& w, http::Request& r) {
  // fieldKey comes from the query string; the service refuses an empty one.
  auto updated = service_.ClearPassword(r.Param("id"), auth::CallerOf(r), r.Query("fieldKey"));
  if (!updated) return writeServiceError(w, updated.error());
  writeMasked(w, 200, std::move(*updated));
}

void Handlers::PasswordHistory(http::ResponseWriter& w, http::Request& r) {
  auto entries = service_.PasswordHistory(r.Param("id"), auth::CallerOf(r), r.Query("fieldKey"));
  if (!entries) return writeServiceError(w, entries.error());
  std::vector<std::string> out;
  out.reserve(entries->size());
  for (const auto& e : *entries) out.push_back(ToJSON(e));
  // Entries keep the service's order, which the repository sorts newest first.
  http::WriteJSONText(w, 200, rawjson::Array(out));
}

void Handlers::ForgetPasswordHistory(http::ResponseWriter& w, http::Request& r) {
  auto forgotten = service_.ForgetPasswordHistory(r.Param("id"), auth::CallerOf(r), r.Query("fieldKey"));
  if (!forgotten) return writeServiceError(w, forgotten.error());
  w.WriteHeader(204);
}

void Handlers::VaultEnvelopes(http::ResponseWriter& w, http::Request& r) {
  // The request context is passed here because the repository's vault-wide scans take it.
  auto envelopes = service_.VaultEnvelopes(r.ctx, r.Param("vaultId"), auth::CallerOf(r));
  if (!envelopes) return writeServiceError(w, envelopes.error());
  http::WriteJSONText(w, 200, ToJSON(*envelopes));
}

void Handlers::RekeyVault(http::ResponseWriter& w, http::Request& r) {
  auto in = parseRekey(r.body);
  // Parse errors wrap ErrInvalidInput and go through the same writer as service errors, so the
  // service is never called with a malformed body.
  if (!in) return writeServiceError(w, in.error());
  auto rekeyed = service_.RekeyVault(r.Param("vaultId"), auth::CallerOf(r), *in);
  if (!rekeyed) return writeServiceError(w, rekeyed.error());
  w.WriteHeader(204);
}

void Handlers::registerPasswordRoutes(http::Router::Group& in, const http::Middleware& admin) {
  // The password routes use only the group's middleware. The two vault-envelope routes below add
  // admin on top of the service's own admin check.
  in.PATCH("/api/resources/:id/password", Bind(this, &Handlers::SetPassword));
  in.DELETE("/api/resources/:id/password", Bind(this, &Handlers::ClearPassword));
  in.GET("/api/resources/:id/password/history", Bind(this, &Handlers::PasswordHistory));
  in.DELETE("/api/resources/:id/password/history", Bind(this, &Handlers::ForgetPasswordHistory));
  // Blocking: both read every trashed resource and every history row of the vault.
  in.GET("/api/vault-envelopes/:vaultId", Bind(this, &Handlers::VaultEnvelopes), {.mode = Mode::Blocking}, {admin});
  // The re-key body limit of 8 << 20 bytes applies to this route alone.
  in.POST("/api/vault-envelopes/:vaultId/rekey", Bind(this, &Handlers::RekeyVault),
          {.mode = Mode::Blocking, .maxBody = kRekeyBodyLimit}, {admin});
}

}  // namespace tw::resources
