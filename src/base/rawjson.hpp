// Byte-exact JSON: validation, compaction with HTML-sensitive characters escaped, and
// objects whose members are kept as the raw bytes they were written with. Stored type
// data, version vectors and anything hashed or compared byte for byte go through here,
// never through a re-serialising DOM (which would re-print numbers).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tw::rawjson {

inline const Sentinel ErrSyntax{"invalid JSON"};

// Nesting deeper than this is refused rather than recursed into.
inline constexpr int kMaxDepth = 512;

// Checks that `json` is exactly one JSON value, optionally surrounded by white space.
Result<> Validate(std::string_view json);

// The value with insignificant white space removed and `<`, `>`, `&`, U+2028 and U+2029
// inside strings written as \u003c, \u003e, \u0026, \u2028, \u2029. Everything else keeps
// its bytes: numbers are not re-printed and existing escapes stay as written.
Result<std::string> Compact(std::string_view json);

// A JSON string literal for `text`, escaping as Compact does (invalid UTF-8 becomes U+FFFD).
std::string EncodeString(std::string_view text);

// The text of a string literal (with its quotes).
Result<std::string> DecodeString(std::string_view literal);

struct Member {
  std::string key;  // decoded
  std::string raw;  // the value's bytes as written (not compacted)
};

// The members of a JSON object in the order written; a later duplicate key replaces an
// earlier one. Fails when `json` is not an object.
Result<std::vector<Member>> ParseObject(std::string_view json);

// The elements of a JSON array as raw bytes.
Result<std::vector<std::string>> ParseArray(std::string_view json);

// An object from members whose values are already compact raw JSON, written compactly
// with the members in ascending byte order of their keys.
std::string SortedObject(std::vector<std::pair<std::string, std::string>> members);

}  // namespace tw::rawjson

namespace tw::rawjson {

// Writes a JSON object member by member, in the order given, with values either encoded
// here or inserted as raw JSON bytes (which must already be compact and valid).
class ObjectWriter {
 public:
  ObjectWriter& Raw(std::string_view key, std::string_view raw);
  ObjectWriter& String(std::string_view key, std::string_view text);
  ObjectWriter& Bool(std::string_view key, bool v) { return Raw(key, v ? "true" : "false"); }
  ObjectWriter& Int(std::string_view key, int64_t v) { return Raw(key, std::to_string(v)); }
  ObjectWriter& Null(std::string_view key) { return Raw(key, "null"); }
  std::string Finish() &&;

 private:
  std::string out_ = "{";
};

// A JSON array of already-encoded values.
std::string Array(const std::vector<std::string>& rawValues);
// A JSON array of strings.
std::string StringArray(const std::vector<std::string>& texts);

}  // namespace tw::rawjson
