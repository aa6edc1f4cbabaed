// Sealed values as browsers and peers send them: password envelopes and vault-key bundles,
// checked for shape only. Neither check may crash, and an envelope the check accepts is
// one that stored type data is recognised as holding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "resources/envelope.hpp"
#include "vaultkeys/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool accepted = tw::resources::validatePasswordEnvelope(input).has_value();
  auto version = tw::resources::envelopeVersion(input);
  if (accepted && (!version || *version < 1 || *version > 3)) std::abort();
  (void)tw::vaultkeys::Store::Validate(input);
  return 0;
}
