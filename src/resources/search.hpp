// Where a search hit matched and the snippet around the match.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/model.hpp"
#include "templates/model.hpp"

namespace tw::resources {

// Whether `text` contains `q`, both lowered code point by code point.
bool containsFold(std::string_view text, std::string_view q);

// The searchable texts of a raw JSON value: a string itself, a number in its shortest
// round-trip decimal form (exponent form outside 1e-4 <= |x| < 1e6), an array's string and
// number elements in order; nothing for anything else.
std::vector<std::string> plainValues(std::string_view raw);

// A window of 24 characters on each side of the first match of `q` in `text` (white space
// collapsed, matched without case), with "…" where the window cuts the text; nullopt when
// `q` does not occur.
std::optional<std::string> around(std::string_view text, std::string_view q);

struct Explanation {
  std::string Where;
  std::string Snippet;
};

// Where `q` matched in the resource: its title, a tag, the description, or a plain field
// (by label); the first that matches wins. `tpl` may be null when unknown.
Explanation explain(const templates::Template* tpl, std::string_view q, const Resource& r);

}  // namespace tw::resources
