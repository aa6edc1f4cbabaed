/*
 * Persists the keyring as a JSON file and keeps it consistent with memory. Open either loads an
 * existing file through parseStored and loadExisting, or creates a new one from KeyFrom with a
 * create-only write and loads the file instead when another opener wrote first. Readers take the
 * shared lock. Adopt takes the writer lock, changes all_ and current_, and rewrites the whole file
 * through saveLocked. When that write fails it restores the previous state, so memory still
 * matches the file.
 */
#include "accountkey/keyring.hpp"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/file.hpp"
#include "base/rawjson.hpp"

namespace tw::accountkey {
namespace {

// The stored form, written as encoding/json's two-space indentation lays it out.
std::string encodeStored(const std::vector<Key>& all, const std::string& currentID) {
  std::string out = "{\n  \"currentId\": " + rawjson::EncodeString(currentID) + ",\n  \"keys\": [";
  for (size_t i = 0; i < all.size(); i++) {
    const Key& k = all[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\n      \"id\": " + rawjson::EncodeString(k.ID) + ",\n";
    out += "      \"material\": \"" + Base64Encode(k.Material) + "\",\n";
    out += "      \"createdAt\": \"" + FormatTime(k.CreatedAt) + "\"\n    }";
  }
  // An empty list closes as "]" on the same line; otherwise the bracket gets its own indented
  // line.
  out += all.empty() ? "]\n}" : "\n  ]\n}";
  return out;
}

Result<std::string> stringMember(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) {
    return Unexpected(Errorf("%q must be a string", name));
  }
  return it->get<std::string>();
}

Result<Key> parseKey(const nlohmann::json& j) {
  if (!j.is_object()) return Unexpected(Error::New("a key must be an object"));
  Key k;
  TW_ASSIGN_OR_RETURN(k.ID, stringMember(j, "id"));
  TW_ASSIGN_OR_RETURN(std::string material, stringMember(j, "material"));
  // The id is read first so that this and every later error can name the key, as in "key <id>:
  // material: ...".
  TW_ASSIGN_OR_RETURN(k.Material, Base64Decode(material), "key %q: material: %w", k.ID);
  if (k.Material.size() != kKeySize) {
    return Unexpected(Errorf("key %q: material must be 32 bytes, got %d", k.ID, k.Material.size()));
  }
  TW_ASSIGN_OR_RETURN(std::string created, stringMember(j, "createdAt"));
  TW_ASSIGN_OR_RETURN(k.CreatedAt, ParseTime(created), "key %q: createdAt: %w", k.ID);
  return k;
}

struct Stored {
  std::string currentID;
  std::vector<Key> keys;
};

Result<Stored> parseStored(const std::string& text) {
  nlohmann::json doc;
  try {
    // parse throws on malformed text; its message becomes the error, which loadExisting prefixes
    // with "read <path>: ".
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Unexpected(Error::New(e.what()));
  }
  if (!doc.is_object()) return Unexpected(Error::New("the keyring must be a JSON object"));
  Stored s;
  TW_ASSIGN_OR_RETURN(s.currentID, stringMember(doc, "currentId"));
  auto keys = doc.find("keys");
  if (keys == doc.end() || !keys->is_array()) {
    return Unexpected(Error::New("\"keys\" must be an array"));
  }
  for (const auto& k : *keys) {
    TW_ASSIGN_OR_RETURN(Key key, parseKey(k));
    s.keys.push_back(std::move(key));
  }
  return s;
}

Result<std::shared_ptr<Keyring>> loadExisting(const std::string& path, Result<std::string> content, auto make) {
  if (!content) return Unexpected(Errorf("read %s: %w", path, content.error()));
  TW_ASSIGN_OR_RETURN(Stored s, parseStored(*content), "read %s: %w", path);
  // With duplicate ids the last one wins.
  auto it = std::find_if(s.keys.rbegin(), s.keys.rend(), [&](const Key& k) { return k.ID == s.currentID; });
  if (it == s.keys.rend()) {
    return Unexpected(Error::WithKind(ErrNoCurrentKey, Sprintf("%s names a current key it does not contain", path)));
  }
  // Turns the reverse iterator into a forward index: with three keys and a match at rbegin(), the
  // distance is 3, so the index is 2.
  size_t current = static_cast<size_t>(std::distance(it, s.keys.rend())) - 1;
  return make(std::move(s.keys), current);
}

}  // namespace

Keyring::Keyring(std::string path, std::vector<Key> all, size_t current)
    : path_(std::move(path)), all_(std::move(all)), current_(current) {}

Result<std::shared_ptr<Keyring>> Keyring::Open(const std::string& path, std::string_view firstKey) {
  auto make = [&path](std::vector<Key> all, size_t current) {
    return std::shared_ptr<Keyring>(new Keyring(path, std::move(all), current));
  };
  Result<std::string> content = ReadWholeFile(path);
  // Only a missing file leads to creation; any other read error, such as a directory at the path,
  // goes to loadExisting, which reports it and leaves the path alone.
  if (content || !Is(content.error(), ErrNotExist)) {
    return loadExisting(path, std::move(content), make);
  }

  TW_ASSIGN_OR_RETURN(Key first, KeyFrom(firstKey));
  TW_TRY(MakeDirs(ParentDir(path), 0700));
  std::string stored = encodeStored({first}, first.ID);
  // Create-only: two openers of a new keyring (spaces can race here) must end up with the
  // same key, never one each with only one of them saved.
  Result<> written = WriteFileAtomic(path, stored, 0600, /*replace=*/false);
  if (!written) {
    // Another opener created the file first; reading it back makes this opener use that key
    // instead of its own.
    if (Is(written.error(), ErrExist)) return loadExisting(path, ReadWholeFile(path), make);
    return Unexpected(written.error());
  }
  return make({std::move(first)}, 0);
}

Key Keyring::Current() const {
  ReaderLock lock(mu_);
  return all_[current_];
}

std::vector<Key> Keyring::All() const {
  ReaderLock lock(mu_);
  const std::string& currentID = all_[current_].ID;
  std::vector<Key> out = all_;
  // Every key with the current id moves to the front, and stored order is kept within both groups;
  // with duplicate ids more than one key can come first.
  std::stable_partition(out.begin(), out.end(), [&](const Key& k) { return k.ID == currentID; });
  return out;
}

std::string Keyring::ExportCurrent() const {
  ReaderLock lock(mu_);
  return Base64Encode(all_[current_].Material);
}

Result<Adopted> Keyring::Adopt(const Key& key) {
  // Checked before the lock is taken; a refused key leaves both the ring and the file untouched.
  if (key.Material.size() != kKeySize || key.ID.empty()) return Unexpected(ErrMalformedKey);
  WriterLock lock(mu_);
  // With duplicate ids in the file the last one stands for the id, as on opening.
  auto known = std::find_if(all_.rbegin(), all_.rend(), [&](const Key& k) { return k.ID == key.ID; });
  if (known != all_.rend()) {
    // The same key exported on one machine and configured on another carries two creation
    // times; every holder keeps the earliest so that all of them order it alike.
    if (known->Material != key.Material || !(key.CreatedAt < known->CreatedAt)) return Adopted::Known;
    size_t at = static_cast<size_t>(std::distance(known, all_.rend())) - 1;
    const Time was = known->CreatedAt;
    const size_t previous = current_;
    known->CreatedAt = key.CreatedAt;
    // A key that is already current only has its time moved; any other one becomes current only if
    // it is now older than the current key.
    bool older = at != current_ && all_[at].Older(all_[current_]);
    if (older) current_ = at;
    // On a failed write both the time and the current index are put back, so memory matches the
    // file that was not replaced.
    if (Result<> saved = saveLocked(); !saved) {
      all_[at].CreatedAt = was;
      current_ = previous;
      return Unexpected(saved.error());
    }
    return older ? Adopted::BecameCurrent : Adopted::Known;
  }
  size_t previous = current_;
  all_.push_back(key);
  // current_ has not moved yet, so all_[current_] still names the previous current key.
  bool older = key.Older(all_[current_]);
  if (older) current_ = all_.size() - 1;
  if (Result<> saved = saveLocked(); !saved) {
    all_.pop_back();
    current_ = previous;
    return Unexpected(saved.error());
  }
  return older ? Adopted::BecameCurrent : Adopted::Added;
}

Result<> Keyring::saveLocked() const {
  TW_TRY(MakeDirs(ParentDir(path_), 0700));
  return WriteFileAtomic(path_, encodeStored(all_, all_[current_].ID), 0600);
}

}  // namespace tw::accountkey
