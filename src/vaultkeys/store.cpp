/*
 * Checks the outer shape of key bundles and keeps each one as a file named after the user id under
 * `dir_`. Put and PutIfMissing both take `mu_` and go through write, which checks the id,
 * validates the bytes, creates the folder and writes the file atomically. Get reads without the
 * lock. SyncStore turns a missing bundle into empty text and passes peer bundles to PutIfMissing,
 * so a bundle already here stays.
 */
#include "vaultkeys/store.hpp"

#include <nlohmann/json.hpp>

#include "base/file.hpp"

namespace tw::vaultkeys {
namespace {

// Wraps the sentinel so that Is still matches it and the message reads "<sentinel text>: <what>".
Error malformed(std::string_view what) { return Errorf("%w: %s", Error(ErrBundleMalformed), what); }

// A member that is a non-empty string.
bool hasText(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

}  // namespace

Result<> Store::Validate(std::string_view bytes) {
  if (bytes.empty()) return Unexpected(malformed("empty"));
  if (bytes.size() > kMaxBundleBytes) {
    return Unexpected(Errorf("%w: %d bytes, limit %d", Error(ErrBundleTooLarge), bytes.size(), kMaxBundleBytes));
  }
  // Parses without exceptions. A parse error yields a discarded value instead of a throw.
  auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) return Unexpected(malformed("not JSON"));
  for (const char* key : {"v", "kdf", "aead", "ct"}) {
    // The object check inside the loop gives an array or a scalar the same message as a missing
    // member. A null member counts as missing.
    if (!doc.is_object() || !doc.contains(key) || doc[key].is_null()) {
      return Unexpected(malformed("missing one of v/kdf/aead/ct"));
    }
  }
  // If "kdf" is not an object, find returns end, so hasText fails and reports the section as
  // incomplete.
  if (!hasText(doc["kdf"], "alg") || !hasText(doc["kdf"], "salt")) return Unexpected(malformed("kdf is incomplete"));
  if (!hasText(doc["aead"], "alg") || !hasText(doc["aead"], "nonce")) {
    return Unexpected(malformed("aead is incomplete"));
  }
  if (!hasText(doc, "ct")) return Unexpected(malformed("no ciphertext"));
  return Ok();
}

// For example, "../victim" is refused for its '/'. ".." alone has no separator, which is why it is
// named on its own.
Result<std::string> Store::path(const std::string& userID) const {
  // The id becomes a file name: nothing that could name another file or folder passes.
  bool bad = userID.empty() || userID == "." || userID == ".." ||
             userID.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos;
  if (bad) return Unexpected(malformed("bad account id"));
  return dir_ + "/" + userID + ".json";
}

Result<std::string> Store::Get(const std::string& userID) {
  TW_ASSIGN_OR_RETURN(std::string file, path(userID));
  auto bytes = ReadWholeFile(file);
  // Only a file that does not exist becomes ErrNoBundle. Any other read error is passed on
  // unchanged.
  if (!bytes && Is(bytes.error(), ErrNotExist)) return Unexpected(ErrNoBundle);
  return bytes;
}

Result<> Store::write(const std::string& userID, std::string_view bytes) {
  TW_ASSIGN_OR_RETURN(std::string file, path(userID));
  // The id is checked before the bytes, so a bad id is reported even when the bundle is also bad.
  TW_TRY(Validate(bytes));
  TW_TRY(MakeDirs(dir_, 0700));
  return WriteFileAtomic(file, bytes, 0600);
}

Result<> Store::Put(const std::string& userID, std::string_view bytes) {
  MutexLock lock(mu_);
  return write(userID, bytes);
}

Result<> Store::PutIfMissing(const std::string& userID, std::string_view bytes) {
  MutexLock lock(mu_);
  // Get takes no lock, so calling it under `mu_` does not deadlock. Holding `mu_` keeps a Put from
  // landing between this check and the write.
  auto existing = Get(userID);
  if (existing) return Ok();
  if (!Is(existing.error(), ErrNoBundle)) return Unexpected(existing.error());
  return write(userID, bytes);
}

Result<std::string> SyncStore::Bundle(const Context&, const std::string& userID) {
  auto bytes = store_.Get(userID);
  // An empty string stands for "no bundle".
  if (!bytes && Is(bytes.error(), ErrNoBundle)) return std::string();
  return bytes;
}

Result<> SyncStore::AdoptBundle(const Context&, const std::string& userID, std::string_view bytes) {
  // Empty bytes return before PutIfMissing, so the validation rule that refuses empty bytes is
  // never reached here.
  if (bytes.empty()) return Ok();
  return store_.PutIfMissing(userID, bytes);
}

}  // namespace tw::vaultkeys
