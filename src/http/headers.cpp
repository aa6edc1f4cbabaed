/*
 * Implements Headers as a linear scan over its ordered field list, with names matched by
 * EqualFold, an ASCII-only case fold.
 */
#include "http/headers.hpp"

#include <algorithm>

namespace tw::http {

// Only A to Z are folded, by adding 32 (for example 'C' 67 becomes 'c' 99), so bytes outside ASCII
// must match exactly. A difference in length returns false at once.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Fields are searched in insertion order, so the first added wins.
std::string Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.name, name)) return f.value;
  }
  return "";
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.name, name); });
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (EqualFold(f.name, name)) out.push_back(f.value);
  }
  return out;
}

// All same-name fields are removed first, so the new field goes to the end with the name spelled
// as given here.
void Headers::Set(std::string_view name, std::string value) {
  Del(name);
  fields_.push_back(Field{std::string(name), std::move(value)});
}

// Existing fields of that name stay; Values returns them all in order.
void Headers::Add(std::string_view name, std::string value) {
  fields_.push_back(Field{std::string(name), std::move(value)});
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.name, name); });
}

}  // namespace tw::http
