// Module files as users upload them: whatever ParseManifest accepts must be stored in a form
// it accepts again unchanged, and every refusal must be an invalid-module error.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modules/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace modules = tw::modules;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = modules::ParseManifest(input);
  if (!parsed) {
    if (!tw::Is(parsed.error(), modules::ErrInvalidModule)) std::abort();
    return 0;
  }
  std::string stored = modules::ToJSON(*parsed).dump();
  auto again = modules::ParseManifest(stored);
  if (!again || modules::ToJSON(*again).dump() != stored) std::abort();
  return 0;
}
