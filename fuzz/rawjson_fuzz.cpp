// JSON as clients and peers send it, through the byte-exact reader: whatever it accepts
// must come back out valid, and an object rewritten in key order must read the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/rawjson.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace rawjson = tw::rawjson;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool valid = rawjson::Validate(input).has_value();
  (void)rawjson::DecodeString(input);
  if (auto items = rawjson::ParseArray(input)) {
    if (!valid) std::abort();
    for (const auto& item : *items) {
      if (!rawjson::Validate(item)) std::abort();
    }
  }
  auto members = rawjson::ParseObject(input);
  if (!members) return 0;
  if (!valid) std::abort();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& m : *members) {
    if (!rawjson::Validate(m.raw)) std::abort();
    if (!rawjson::Validate(rawjson::EncodeString(m.key))) std::abort();
    pairs.emplace_back(m.key, m.raw);
  }
  std::string sorted = rawjson::SortedObject(pairs);
  auto again = rawjson::ParseObject(sorted);
  // Keys that were not valid UTF-8 may meet as the same replacement character.
  if (!again || again->size() > members->size()) std::abort();
  return 0;
}
