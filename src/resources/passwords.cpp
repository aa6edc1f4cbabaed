// Password fields of resources: set and clear with the bounded history, and the vault-wide
// listing and re-keying of envelopes that ordinary reads do not reach.
#include <nlohmann/json.hpp>

#include <map>

#include "base/rawjson.hpp"
#include "resources/envelope.hpp"
#include "resources/service.hpp"

namespace tw::resources {
namespace {

using Members = std::vector<rawjson::Member>;

// Every error made here wraps ErrInvalidInput with a detail.
Error invalid(const std::string& detail) { return Errorf("%w: %s", Error(ErrInvalidInput), detail); }

Result<Members> storedMembers(const std::string& typeData) {
  // Empty stored type data counts as an empty object, so a resource with no values still parses.
  // Anything else that is not an object is an error.
  auto members = rawjson::ParseObject(typeData.empty() ? "{}" : typeData);
  if (!members) return Unexpected(invalid("stored field data is not valid JSON"));
  return std::move(*members);
}

Members::iterator findMember(Members& m, const std::string& key) {
  // Linear search; the first member with the key wins.
  return std::find_if(m.begin(), m.end(), [&](const rawjson::Member& x) { return x.key == key; });
}

// The stored form: members sorted by key, compact.
std::string encode(Members members) {
  // Moves the keys and values out of the members it took by value. The result is sorted by key
  // whatever the input order, so an appended field lands in its sorted place.
  std::vector<std::pair<std::string, std::string>> kv;
  kv.reserve(members.size());
  for (auto& m : members) kv.emplace_back(std::move(m.key), std::move(m.raw));
  return rawjson::SortedObject(std::move(kv));
}

// The vaultId of a value that is an object holding it as text; "" otherwise.
std::string vaultOf(std::string_view raw) {
  // Parsing without exceptions means malformed input just yields "". A missing or non-string
  // vaultId also yields "".
  auto v = nlohmann::json::parse(raw, nullptr, false);
  if (!v.is_object()) return "";
  auto it = v.find("vaultId");
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

// Checks a re-key replacement for the value stored now (nullopt when nothing is) and
// answers the new value in its stored form.
Result<std::string> checkReplacement(const std::string& vaultID, const std::optional<std::string>& stored,
                                     const std::string& replacement, const std::string& label) {
  // A nullopt stored value, or one naming another vault, is refused first. A re-key only replaces
  // values that already belong to this vault.
  if (!stored || vaultOf(*stored) != vaultID) return Unexpected(invalid(Sprintf("%s is not in this vault", label)));
  if (auto bad = validatePasswordEnvelope(replacement); !bad) {
    return Unexpected(invalid(Sprintf("%s: %v", label, bad.error())));
  }
  // A replacement sealed under another vault would no longer match this vault's listing, so it is
  // refused.
  if (vaultOf(replacement) != vaultID) {
    return Unexpected(invalid(Sprintf("%s: re-encrypted under a different vault", label)));
  }
  // Answered compact, like the rest of the stored form.
  return rawjson::Compact(replacement);
}

}  // namespace

Result<Resource> Service::SetPassword(const std::string& id, const auth::Caller& caller, const SetPasswordInput& in) {
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  if (!ownerOrAdmin(r, caller)) return Unexpected(ErrForbidden);
  TW_ASSIGN_OR_RETURN(templates::Template tpl, templateOf(r.TemplateID));
  // Only a field whose key matches and whose type is the password type qualifies. A text field
  // with the same key is refused.
  bool isPasswordField = std::any_of(tpl.Fields.begin(), tpl.Fields.end(), [&](const templates::Field& f) {
    return f.Key == in.FieldKey && f.Type == templates::kFieldPassword;
  });
  if (!isPasswordField) return Unexpected(invalid(Sprintf("no password field %q on this template", in.FieldKey)));
  if (auto bad = validatePasswordEnvelope(in.Value); !bad) {
    return Unexpected(invalid(Sprintf("field %q: %v", in.FieldKey, bad.error())));
  }
  // Compacted before the comparison below. The same envelope sent with other whitespace therefore
  // equals the stored raw and adds nothing to the history.
  TW_ASSIGN_OR_RETURN(std::string value, rawjson::Compact(in.Value));
  TW_ASSIGN_OR_RETURN(Members members, storedMembers(r.TypeData));

  auto current = findMember(members, in.FieldKey);
  // History gets the old value only when a member existed, it is not empty, this is not a re-key,
  // and the value really changes.
  if (current != members.end() && !isEmptyValue(current->raw) && !in.Rekey && current->raw != value) {
    // Before the row changes: should writing the row fail, the old value is still in both.
    TW_TRY(repo_.PushPasswordHistory(r.ID, in.FieldKey, current->raw, kPasswordHistoryLimit),
           "keep the replaced password: %w");
  }
  // An existing member is replaced in place. A new one is appended, and encode sorts it into
  // place.
  if (current != members.end()) {
    current->raw = std::move(value);
  } else {
    members.push_back(rawjson::Member{in.FieldKey, std::move(value)});
  }
  r.TypeData = encode(std::move(members));
  // The row update and the sync stamp commit together. The history push above ran in its own
  // transaction, outside this one.
  TW_TRY(repo_.Atomically([&](db::Tx& tx) -> Result<> {
    TW_TRY(Repo::Update(tx, r));
    return stamp(tx, r);
  }));
  // Tags are read back after the write so the answer carries them filled.
  TW_ASSIGN_OR_RETURN(r.Tags, tags_.TagsForResource(r.ID));
  reportShared(r);
  return r;
}

Result<Resource> Service::ClearPassword(const std::string& id, const auth::Caller& caller,
                                        const std::string& fieldKey) {
  // An empty field key is refused before any read.
  if (fieldKey.empty()) return Unexpected(invalid("no field named"));
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  if (!ownerOrAdmin(r, caller)) return Unexpected(ErrForbidden);
  TW_ASSIGN_OR_RETURN(templates::Template tpl, templateOf(r.TemplateID));
  // A required field cannot be cleared. The message names the field's label, not its key.
  for (const auto& f : tpl.Fields) {
    if (f.Key == fieldKey && f.Required) {
      return Unexpected(
          invalid(Sprintf("field %q is required by this template — delete the document instead", f.Label)));
    }
  }
  TW_ASSIGN_OR_RETURN(Members members, storedMembers(r.TypeData));
  auto current = findMember(members, fieldKey);
  // Clearing a field with no member is an error, not a no-op, so a repeated clear is refused.
  if (current == members.end()) return Unexpected(invalid(Sprintf("field %q holds nothing", fieldKey)));
  members.erase(current);
  r.TypeData = encode(std::move(members));
  // WriteClearedPassword also deletes that field's history inside this transaction.
  TW_TRY(repo_.Atomically([&](db::Tx& tx) -> Result<> {
    TW_TRY(Repo::WriteClearedPassword(tx, r, fieldKey));
    return stamp(tx, r);
  }));
  TW_ASSIGN_OR_RETURN(r.Tags, tags_.TagsForResource(r.ID));
  reportShared(r);
  return r;
}

Result<std::vector<PasswordHistoryEntry>> Service::PasswordHistory(const std::string& id, const auth::Caller& caller,
                                                                   const std::string& fieldKey) {
  if (fieldKey.empty()) return Unexpected(invalid("no field named"));
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  // Somebody else's private resource is not admitted to exist.
  if (!ownerOrAdmin(r, caller) && r.Visibility != "shared") return Unexpected(ErrNotFound);
  // A shared resource's history is readable by any caller. The writes still need owner or admin.
  return repo_.PasswordHistory(id, fieldKey);
}

Result<> Service::ForgetPasswordHistory(const std::string& id, const auth::Caller& caller,
                                        const std::string& fieldKey) {
  if (fieldKey.empty()) return Unexpected(invalid("no field named"));
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  // A non-owner gets ErrForbidden here, where PasswordHistory answers ErrNotFound for a private
  // resource.
  if (!ownerOrAdmin(r, caller)) return Unexpected(ErrForbidden);
  return repo_.ForgetPasswordHistory(id, fieldKey);
}

Result<resources::VaultEnvelopes> Service::VaultEnvelopes(const Context& ctx, const std::string& vaultID,
                                                          const auth::Caller& caller) {
  // The vault id is not looked up. A vault with no envelopes yields two empty lists.
  if (!caller.admin) return Unexpected(ErrForbidden);
  resources::VaultEnvelopes out;
  TW_ASSIGN_OR_RETURN(auto trashed, repo_.TrashedResources(ctx));
  for (const auto& r : trashed) {
    // A trashed resource whose type data does not parse is skipped; it does not fail the listing.
    auto members = rawjson::ParseObject(r.TypeData.empty() ? "{}" : r.TypeData);
    if (!members) continue;
    for (auto& m : *members) {
      // A member counts only if envelopeVersion accepts it and it names this vault. Other values
      // of the resource are ignored.
      if (!envelopeVersion(m.raw) || vaultOf(m.raw) != vaultID) continue;
      out.Trashed.push_back(TrashedPassword{r.ID, r.Title, std::move(m.key), std::move(m.raw)});
    }
  }
  TW_ASSIGN_OR_RETURN(out.History, repo_.PasswordHistoryInVault(ctx, vaultID));
  return out;
}

Result<> Service::RekeyVault(const std::string& vaultID, const auth::Caller& caller, const VaultRekey& in) {
  if (!caller.admin) return Unexpected(ErrForbidden);
  // Every replacement is checked against what is stored before anything is written.
  std::map<std::string, Members> touched;
  // Several items of one resource share one parsed copy in the map, so all their changes land in
  // one write. order keeps the resources in first-seen order for the writes.
  std::vector<std::string> order;
  for (const auto& item : in.Trashed) {
    auto it = touched.find(item.ResourceID);
    if (it == touched.end()) {
      // Each resource is loaded from the trash once, on its first item.
      TW_ASSIGN_OR_RETURN(Resource r, repo_.GetTrashed(item.ResourceID));
      TW_ASSIGN_OR_RETURN(Members members, storedMembers(r.TypeData));
      it = touched.emplace(item.ResourceID, std::move(members)).first;
      order.push_back(item.ResourceID);
    }
    Members& members = it->second;
    auto stored = findMember(members, item.FieldKey);
    std::optional<std::string> storedRaw;
    if (stored != members.end()) storedRaw = stored->raw;
    TW_ASSIGN_OR_RETURN(std::string value, checkReplacement(vaultID, storedRaw, item.Envelope,
                                                            Sprintf("field %q of %s", item.FieldKey, item.ResourceID)));
    // Reached only when a member existed, because checkReplacement refuses a nullopt stored value.
    // stored is therefore a real member here.
    stored->raw = std::move(value);
  }
  std::vector<HistoryRekey> history;
  history.reserve(in.History.size());
  for (const auto& item : in.History) {
    auto entry = repo_.GetPasswordHistoryEntry(item.ID);
    // A missing history row is answered as invalid input naming its id. Other errors pass through
    // unchanged.
    if (!entry && Is(entry.error(), ErrNotFound)) {
      return Unexpected(invalid(Sprintf("no earlier password %s", item.ID)));
    }
    if (!entry) return Unexpected(entry.error());
    TW_ASSIGN_OR_RETURN(std::string value,
                        checkReplacement(vaultID, entry->Envelope, item.Envelope, "earlier password " + item.ID));
    history.push_back(HistoryRekey{item.ID, std::move(value)});
  }
  // Nothing has been written yet; every item above has passed before WriteVaultRekey writes them
  // all.
  std::vector<std::pair<std::string, std::string>> typeData;
  typeData.reserve(order.size());
  for (const auto& id : order) typeData.emplace_back(id, encode(std::move(touched[id])));
  return repo_.WriteVaultRekey(typeData, history);
}

std::string ToJSON(const PasswordHistoryEntry& e) {
  // The envelope is inserted raw, as stored.
  return std::move(rawjson::ObjectWriter()
                       .String("id", e.ID)
                       .String("resourceId", e.ResourceID)
                       .String("fieldKey", e.FieldKey)
                       .Raw("envelope", e.Envelope)
                       .String("replacedAt", FormatTime(e.ReplacedAt)))
      .Finish();
}

std::string ToJSON(const VaultEnvelopes& v) {
  std::vector<std::string> trashed, history;
  trashed.reserve(v.Trashed.size());
  for (const auto& t : v.Trashed) {
    // Trashed items are written inline with their title. History items reuse the entry form.
    trashed.push_back(std::move(rawjson::ObjectWriter()
                                    .String("resourceId", t.ResourceID)
                                    .String("title", t.Title)
                                    .String("fieldKey", t.FieldKey)
                                    .Raw("envelope", t.Envelope))
                          .Finish());
  }
  history.reserve(v.History.size());
  for (const auto& h : v.History) history.push_back(ToJSON(h));
  return std::move(
             rawjson::ObjectWriter().Raw("trashed", rawjson::Array(trashed)).Raw("history", rawjson::Array(history)))
      .Finish();
}

}  // namespace tw::resources
