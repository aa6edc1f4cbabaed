// Arbitrary bytes opened as an age file with a fixed X25519 identity and a passphrase,
// and read to the end. The seeds are files sealed to that identity, so mutations reach
// the MAC check and the payload too. Whatever the header parser accepts must encode
// back to the same text: it accepts only the one canonical form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backup/age.hpp"
#include "backup/age_scrypt.hpp"
#include "backup/age_x25519.hpp"

namespace {

// The example identity of the age specification.
const tw::backup::X25519Identity& identity() {
  static const auto* id = new tw::backup::X25519Identity(
      tw::backup::X25519Identity::Parse("AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX")
          .value());
  return *id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  tw::StringReader headerOnly(input);
  std::string rest;
  if (auto h = tw::backup::ReadHeader(headerOnly, rest)) {
    auto again = tw::backup::EncodeHeader(h->stanzas);
    if (!again || *again != h->macInput) std::abort();
  }

  // A low work-factor limit keeps each run fast; the check comes before any work.
  tw::backup::ScryptIdentity passphrase("passphrase", 4);
  tw::StringReader src(input);
  auto r = tw::backup::Decrypt(src, {&passphrase, &identity()});
  if (!r) return 0;
  size_t total = 0;
  for (;;) {
    auto piece = (*r)->Read(1 + size % 70000);
    if (!piece || piece->empty()) break;
    total += piece->size();
  }
  if (total > size) std::abort();  // the plaintext is never longer than the file
  return 0;
}
