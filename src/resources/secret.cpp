// Revealing the sealed value of a resource's secret field.
#include "base/rawjson.hpp"
#include "resources/service.hpp"

namespace tw::resources {

// Both the reveal path and the ciphertext path go through this, so both check the same things: a
// live row, an owner, admin or shared visibility, and a template with a secret-type field.
Result<Service::storedSecret> Service::readSecret(const std::string& id, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  if (!ownerOrAdmin(r, caller) && r.Visibility != "shared") return Unexpected(ErrForbidden);
  TW_ASSIGN_OR_RETURN(templates::Template tpl, templates_.GetTemplate(r.TemplateID));
  const templates::Field* field = tpl.FieldByType(templates::kFieldSecret);
  if (!field) return Unexpected(ErrNoSecretField);
  storedSecret out{.resource = std::move(r)};
  if (auto members = rawjson::ParseObject(out.resource.TypeData.empty() ? "{}" : out.resource.TypeData)) {
    for (const auto& m : *members) {
      // Only a JSON string under the field's key is taken; any other value leaves the stored value
      // empty.
      if (m.key != field->Key || m.raw.empty() || m.raw.front() != '"') continue;
      if (auto text = rawjson::DecodeString(m.raw)) out.value = std::move(*text);
    }
  }
  return out;
}

Result<std::string> Service::RevealSecret(const std::string& id, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(storedSecret s, readSecret(id, caller));
  // An unset secret reveals as empty text without asking for the space's encryptor.
  if (s.value.empty()) return std::string();
  TW_ASSIGN_OR_RETURN(auto enc, encryptorFor_(s.resource.SpaceID));
  auto plain = enc->Decrypt(s.value);
  if (!plain) {
    // An authentication failure becomes ErrForeignMachine, which the handler answers with the
    // ciphertext; any other failure passes through.
    if (Is(plain.error(), crypto::ErrAuthentication)) return Unexpected(ErrForeignMachine);
    return Unexpected(plain.error());
  }
  return std::move(*plain);
}

Result<std::string> Service::SecretCiphertext(const std::string& id, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(storedSecret s, readSecret(id, caller));
  return std::move(s.value);
}

}  // namespace tw::resources
