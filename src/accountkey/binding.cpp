/*
 * Keeps an Encryptor's keys in step with a Keyring: Bind loads every stored key once, and AdoptKey
 * then passes each adopted key on according to how Keyring::Adopt classified it.
 */
#include "accountkey/binding.hpp"

namespace tw::accountkey {

Result<Binding> Bind(std::shared_ptr<Keyring> ring, std::shared_ptr<crypto::Encryptor> enc) {
  std::vector<Key> all = ring->All();
  const Key& current = all.front();
  TW_TRY(enc->UseKey(current.Material));
  for (const Key& k : all) {
    // Skipped by material, not id, so a duplicate id that carries other material is still made
    // readable.
    if (k.Material == current.Material) continue;
    TW_TRY(enc->AlsoDecryptWith(k.Material));
  }
  return Binding(std::move(ring), std::move(enc));
}

Result<> Binding::AdoptKey(std::string id, std::string material, Time createdAt) {
  Key key{std::move(id), std::move(material), createdAt};
  TW_ASSIGN_OR_RETURN(Adopted what, ring_->Adopt(key));
  switch (what) {
    case Adopted::BecameCurrent:
      return enc_->UseKey(key.Material);
    case Adopted::Added:
      return enc_->AlsoDecryptWith(key.Material);
    // Known may still mean an earlier creation time was saved; the material is unchanged, so the
    // Encryptor needs nothing.
    case Adopted::Known:
      break;
  }
  return Ok();
}

}  // namespace tw::accountkey
