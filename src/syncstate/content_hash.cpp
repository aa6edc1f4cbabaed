/*
 * Converts a content hash between its bytes and its two outside forms: lowercase hex inside a JSON
 * string, and a nullable database blob. ParseJSON and Scan both read their null as the empty hash,
 * so an empty hash stored as NULL or left out of a record reads back empty.
 */
#include "syncstate/content_hash.hpp"

#include "base/encoding.hpp"
#include "base/rawjson.hpp"
#include "base/utf8.hpp"

namespace tw::syncstate {

std::string ContentHash::Hex() const { return HexEncode(bytes_); }

std::string ContentHash::JSON() const { return "\"" + Hex() + "\""; }

Result<ContentHash> ContentHash::ParseJSON(std::string_view json) {
  // Only the trimmed text is compared with "null", so " null " also reads as the empty hash; the
  // trimmed text is what the string decoder then sees.
  std::string_view raw = utf8::TrimSpace(json);
  if (raw == "null") return ContentHash();
  TW_ASSIGN_OR_RETURN(std::string text, rawjson::DecodeString(raw));
  // An empty JSON string decodes to empty text and then to no bytes, so "" gives the same empty
  // hash as null.
  TW_ASSIGN_OR_RETURN(std::string bytes, HexDecode(text), "contentHash must be hex: %w");
  return ContentHash(std::move(bytes));
}

// The view points into bytes_, so it is valid only while this hash lives unchanged.
std::optional<std::string_view> ContentHash::Stored() const {
  if (bytes_.empty()) return std::nullopt;
  return bytes_;
}

Result<ContentHash> ContentHash::Scan(StoredType type, std::string_view value) {
  switch (type) {
    case StoredType::Null:
      return ContentHash();
    case StoredType::Blob:
      // The bytes are copied, so the hash does not depend on the caller's buffer after Scan
      // returns.
      return ContentHash(std::string(value));
    // Text, Integer and Float all land here; hex text is not accepted as a stored form.
    default:
      return Unexpected(Errorf("syncstate: unsupported Scan type %s for ContentHash", TypeName(type)));
  }
}

}  // namespace tw::syncstate
