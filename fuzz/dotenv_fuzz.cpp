// Feeds arbitrary bytes to the .env parser: it must never crash, and what it returns
// must hold valid, unique names and bounded values.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "config/dotenv.hpp"

namespace {

bool validName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Some names resolve outside the file, so both sources of references are exercised.
  tw::config::EnvLookup lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name.size() % 3 != 0) return std::nullopt;
    return std::string(name) + "=outside";
  };
  std::set<std::string> seen;
  for (const tw::config::EnvVar& var : tw::config::ParseDotenv(text, lookup)) {
    if (!validName(var.name) || !seen.insert(var.name).second) std::abort();
    if (var.value.size() > 128 * 1024) std::abort();
  }
  return 0;
}
