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
  std::string key;   // decoded
  std::string raw;   // the value's bytes as written (not compacted)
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
