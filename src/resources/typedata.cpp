/*
 * Turns submitted field data into the stored JSON object for one template, masks secrets in stored
 * data on the way out, and digests a resource's content. buildTypeData walks the template's fields
 * in order and checks each value by its type. For secret and password fields left blank it keeps
 * the previous stored value, and it seals secrets with an encryptor fetched from the env on first
 * need. It returns a compact, key-sorted object holding only template keys. Sanitize and
 * SanitizeAll replace non-empty secret strings with the mask, and contentHash gives a SHA-256 over
 * title, type data and sorted attachment digests.
 */
#include "resources/typedata.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "base/rawjson.hpp"
#include "base/utf8.hpp"
#include "resources/envelope.hpp"

namespace tw::resources {
namespace {

using Members = std::vector<rawjson::Member>;

std::optional<std::string> findMember(const Members& m, const std::string& key) {
  for (const auto& x : m) {
    // The first member with the key wins; later duplicates are ignored.
    if (x.key == key) return x.raw;
  }
  return std::nullopt;
}

// The text of a JSON string; "" for anything else.
std::string asString(std::string_view raw) {
  // Numbers, objects, null and strings that fail to decode all give "".
  if (raw.empty() || raw.front() != '"') return "";
  auto s = rawjson::DecodeString(raw);
  return s ? *s : "";
}

Error invalid(const std::string& detail) { return Errorf("%w: %s", Error(ErrInvalidInput), detail); }

}  // namespace

// Surrounding whitespace is ignored. Nothing, null, or a string that is blank after trimming
// counts as empty. For example "\"  \"" is empty, while 0, false, [] and {} are not.
bool isEmptyValue(std::string_view raw) {
  while (!raw.empty() && std::string_view(" \t\r\n").find(raw.front()) != std::string_view::npos) raw.remove_prefix(1);
  while (!raw.empty() && std::string_view(" \t\r\n").find(raw.back()) != std::string_view::npos) raw.remove_suffix(1);
  if (raw.empty() || raw == "null") return true;
  if (raw.front() != '"') return false;
  auto s = rawjson::DecodeString(raw);
  return s && utf8::TrimSpace(*s).empty();
}

Result<std::string> buildTypeData(const templates::Template& tpl, std::string_view submitted, std::string_view previous,
                                  const TypeDataEnv& env) {
  Members input;
  // An empty or null submission means no fields were sent; anything else must parse as an object
  // or the build fails with ErrInvalidInput.
  if (!submitted.empty() && submitted != "null") {
    auto parsed = rawjson::ParseObject(submitted);
    if (!parsed) return Unexpected(invalid("field data is not valid JSON"));
    input = std::move(*parsed);
  }
  Members before;
  // Previous data that does not parse is ignored, and blank secret and password fields then have
  // nothing to keep.
  if (!previous.empty()) {
    if (auto parsed = rawjson::ParseObject(previous)) before = std::move(*parsed);
  }

  // Fetched at most once, and only when a secret field has a non-empty value to seal.
  std::shared_ptr<crypto::Encryptor> enc;
  std::vector<std::pair<std::string, std::string>> out;
  auto put = [&](const std::string& key, std::string raw) -> Result<> {
    // Values are compacted before storing, and a value that cannot be compacted fails the whole
    // build.
    TW_ASSIGN_OR_RETURN(std::string compact, rawjson::Compact(raw));
    out.emplace_back(key, std::move(compact));
    return Ok();
  };
  auto keepPrevious = [&](const std::string& key) -> Result<> {
    if (auto prev = findMember(before, key)) return put(key, *prev);
    return Ok();
  };

  // Only template keys reach the output; submitted members with other keys are dropped.
  for (const auto& field : tpl.Fields) {
    const std::string& key = field.Key;
    std::optional<std::string> value = findMember(input, key);
    const std::string& type = field.Type;
    bool checkRequired = true;

    // Nothing is stored for file and video fields here. An image keeps only its trimmed, non-empty
    // string, and none of the three is checked as required.
    if (type == "file" || type == "video") {
      checkRequired = false;
    } else if (type == "image") {
      checkRequired = false;
      if (value) {
        std::string s(utf8::TrimSpace(asString(*value)));
        if (!s.empty()) TW_TRY(put(key, rawjson::EncodeString(s)));
      }
    } else if (type == "reference") {
      if (value) {
        std::string id(utf8::TrimSpace(asString(*value)));
        if (!id.empty()) {
          auto templateID = env.liveTemplateOf(id);
          if (!templateID) {
            // A missing referenced resource is the client's invalid input. Other failures, such as
            // a busy database, pass through unchanged.
            if (Is(templateID.error(), ErrNotFound)) {
              return Unexpected(invalid(Sprintf("field %q references a resource that does not exist", field.Label)));
            }
            return Unexpected(templateID.error());
          }
          // The type constraint applies only when it is set and non-empty. The raw value is stored
          // as submitted, not the trimmed id.
          if (field.ReferenceTemplateID && !field.ReferenceTemplateID->empty() &&
              *templateID != *field.ReferenceTemplateID) {
            return Unexpected(invalid(Sprintf("field %q must reference a resource of the correct type", field.Label)));
          }
          TW_TRY(put(key, *value));
        }
      }
    } else if (type == "stringlist") {
      if (value) {
        std::vector<std::string> items;
        bool ok = true;
        // null stores []. A non-array value or any non-string item drops the field. For example ["
        // a ","","b"] stores ["a","b"].
        if (*value != "null") {
          auto arr = rawjson::ParseArray(*value);
          ok = arr.has_value();
          if (ok) {
            for (const auto& item : *arr) {
              if (item.empty() || item.front() != '"') {
                ok = false;
                break;
              }
              std::string s(utf8::TrimSpace(asString(item)));
              if (!s.empty()) items.push_back(std::move(s));
            }
          }
        }
        if (ok) TW_TRY(put(key, rawjson::StringArray(items)));
      }
    } else if (type == "secret") {
      std::string plain = value ? asString(*value) : "";
      // The mask means unchanged, and an empty value also keeps the previous ciphertext.
      if (plain == kMask) plain.clear();
      if (!plain.empty()) {
        if (!enc) {
          TW_ASSIGN_OR_RETURN(enc, env.encryptor());
        }
        TW_ASSIGN_OR_RETURN(std::string sealed, enc->Encrypt(plain));
        TW_TRY(put(key, rawjson::EncodeString(sealed)));
      } else {
        TW_TRY(keepPrevious(key));
      }
    } else if (type == "password") {
      // Absent, null or "" keep the previous envelope; anything else must pass the shape check and
      // is stored as given.
      bool keep = !value || *value == "null" || (value->front() == '"' && asString(*value).empty());
      if (keep) {
        TW_TRY(keepPrevious(key));
      } else {
        if (auto bad = validatePasswordEnvelope(*value); !bad) {
          return Unexpected(invalid(Sprintf("field %q: %v", field.Label, bad.error())));
        }
        TW_TRY(put(key, *value));
      }
    } else if (value) {
      TW_TRY(put(key, *value));
    }

    // Checked against what was stored, kept values included, so a kept value satisfies a required
    // field.
    if (checkRequired && field.Required) {
      auto stored = std::find_if(out.begin(), out.end(), [&](const auto& kv) { return kv.first == key; });
      bool empty =
          stored == out.end() || isEmptyValue(stored->second) || (type == "stringlist" && stored->second == "[]");
      if (empty) return Unexpected(invalid(Sprintf("field %q is required", field.Label)));
    }
  }
  // Sorting keys gives the same bytes for the same content, whatever the template's field order.
  return rawjson::SortedObject(std::move(out));
}

Resource Sanitize(const templates::Template* tpl, Resource r) {
  // Tags are always present afterwards, as an empty list at least. Without a template, or with
  // data that does not parse, nothing is masked.
  if (!r.Tags) r.Tags.emplace();
  if (!tpl || r.TypeData.empty()) return r;
  auto members = rawjson::ParseObject(r.TypeData);
  if (!members) return r;
  bool replaced = false;
  for (auto& m : *members) {
    auto field = std::find_if(tpl->Fields.begin(), tpl->Fields.end(), [&](const auto& f) { return f.Key == m.key; });
    if (field == tpl->Fields.end() || field->Type != "secret") continue;
    // Only non-empty string values are masked; other values stay as stored.
    if (m.raw.empty() || m.raw.front() != '"' || asString(m.raw).empty()) continue;
    m.raw = rawjson::EncodeString(kMask);
    replaced = true;
  }
  // Rewritten only when something was masked, so otherwise TypeData keeps its stored bytes.
  if (replaced) {
    std::vector<std::pair<std::string, std::string>> kv;
    for (auto& m : *members) kv.emplace_back(std::move(m.key), std::move(m.raw));
    r.TypeData = rawjson::SortedObject(std::move(kv));
  }
  return r;
}

std::vector<Resource> SanitizeAll(std::vector<Resource> list,
                                  const std::map<std::string, templates::Template>& templatesByID) {
  for (auto& r : list) {
    auto it = templatesByID.find(r.TemplateID);
    // A template missing from the map means a null template, so only the tags are filled in.
    r = Sanitize(it == templatesByID.end() ? nullptr : &it->second, std::move(r));
  }
  return list;
}

std::string contentHash(const std::string& title, const std::string& typeData, std::vector<std::string> digests) {
  // Sorting makes the hash independent of attachment order.
  std::sort(digests.begin(), digests.end());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  static const char zero = 0;
  EVP_DigestUpdate(md, title.data(), title.size());
  // Zero-byte separators keep field boundaries apart, so title "ab" with data "c" hashes
  // differently from "a" with "bc".
  EVP_DigestUpdate(md, &zero, 1);
  EVP_DigestUpdate(md, typeData.data(), typeData.size());
  for (const auto& d : digests) {
    EVP_DigestUpdate(md, &zero, 1);
    EVP_DigestUpdate(md, d.data(), d.size());
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, out, &len);
  EVP_MD_CTX_free(md);
  // The raw digest bytes are returned, not hex.
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace tw::resources
