/*
 * Wraps the repository with the module's rules. Every write first runs validate, and a failed
 * write has its database constraint errors turned into this module's sentinels (a unique violation
 * into ErrNameTaken, a foreign-key one into ErrBadReference, and on delete ErrInUse). Reads pass
 * straight through.
 */
#include "templates/service.hpp"

#include <set>

#include "base/utf8.hpp"

namespace tw::templates {
namespace {

// A write failed on a constraint: a unique name, or a reference to a missing row.
Error writeFailure(Error err) {
  // Any unique violation is read as a taken name, and any foreign-key violation as a missing
  // template or icon resource.
  if (db::IsUniqueViolation(err)) return ErrNameTaken;
  if (db::IsForeignKeyViolation(err)) return ErrBadReference;
  return err;
}

template <class T>
Result<T> mapWrite(Result<T> r) {
  if (!r) return Unexpected(writeFailure(std::move(r).error()));
  return r;
}

// The checks every write runs first, stopping at the first failure.
Result<> validate(const Template& t) {
  // The name is checked before the fields, so a blank name with no fields reports ErrNameRequired.
  if (utf8::TrimSpace(t.Name).empty()) return Unexpected(ErrNameRequired);
  if (t.Fields.empty()) return Unexpected(ErrNoFields);
  std::set<std::string_view> keys;
  for (const Field& f : t.Fields) {
    // Keys are compared after trimming, so "url" and " url" collide and the message names "url".
    // The type is not trimmed.
    std::string_view key = utf8::TrimSpace(f.Key);
    if (key.empty() || utf8::TrimSpace(f.Label).empty()) return Unexpected(ErrFieldKeyLabel);
    if (!keys.insert(key).second) {
      return Unexpected(Error::WithKind(ErrDuplicateFieldKey, Sprintf("duplicate field key: %s", key)));
    }
    if (!IsValidFieldType(f.Type)) {
      return Unexpected(Error::WithKind(ErrInvalidFieldType, Sprintf("invalid field type: %s", f.Type)));
    }
  }
  return Ok();
}

}  // namespace

Result<std::vector<Template>> Service::List() { return repo_.List(); }

Result<Template> Service::Get(const std::string& id) { return repo_.GetByID(id); }

Result<Template> Service::Create(Template t) {
  TW_TRY(validate(t));
  return mapWrite(repo_.Create(std::move(t)));
}

Result<Template> Service::CreateWithID(Template t) {
  // Checked before validate, so an empty id wins over any other fault.
  if (t.ID.empty()) return Unexpected(ErrIDRequired);
  TW_TRY(validate(t));
  return mapWrite(repo_.CreateWithID(std::move(t)));
}

Result<Template> Service::Update(Template t) {
  TW_TRY(validate(t));
  return mapWrite(repo_.Update(std::move(t)));
}

Result<> Service::Delete(const std::string& id) {
  auto r = repo_.Delete(id);
  // Only a foreign-key failure becomes ErrInUse; ErrNotFound and other errors pass through.
  if (!r && db::IsForeignKeyViolation(r.error())) return Unexpected(ErrInUse);
  return r;
}

}  // namespace tw::templates
