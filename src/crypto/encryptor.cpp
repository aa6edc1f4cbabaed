/*
 * Implements the key-rotating AES-256-GCM sealer. Each Key holds a fetched cipher and a copy of
 * the key bytes, and it makes a fresh OpenSSL context for every Seal or Open, so it keeps no
 * mutable state. The Encryptor holds shared pointers to the current key and the retired ones.
 * Encrypt and Decrypt copy those pointers under a reader lock and then work outside it. UseKey and
 * AlsoDecryptWith build the new Key first and only then take the writer lock to change the list.
 */
#include "crypto/encryptor.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <mutex>

#include "base/encoding.hpp"
#include "base/random.hpp"
#include "crypto/openssl_error.hpp"

namespace tw::crypto {
namespace {

constexpr size_t kTagSize = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

// One AES-256-GCM key. A cipher context is made per operation, so a Key is shared
// between threads without locking.
class Encryptor::Key {
 public:
  static Result<std::shared_ptr<const Key>> Make(std::string_view key) {
    if (key.size() != kKeySize) {
      return Unexpected(Error::WithKind(ErrKeySize, Sprintf("crypto: key must be 32 bytes, got %d", key.size())));
    }
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (cipher == nullptr) {
      return Unexpected(Errorf("crypto: create cipher: %w", OpenSSLError("fetch failed")));
    }
    // If the trial start below fails, `k` is released on return and its destructor frees the
    // cipher.
    std::shared_ptr<const Key> k(new Key(cipher, key));
    // Fails early for a key the cipher refuses rather than on the first Encrypt.
    if (auto ctx = k->start(/*seal=*/true, std::string(kNonceSize, '\0')); !ctx) {
      return Unexpected(Errorf("crypto: create GCM: %w", ctx.error()));
    }
    return k;
  }

  // The key bytes are wiped before their memory is released.
  ~Key() {
    OPENSSL_cleanse(key_.data(), key_.size());
    EVP_CIPHER_free(cipher_);
  }

  // nonce ‖ ciphertext ‖ tag
  Result<std::string> Seal(std::string_view nonce, std::string_view plaintext) const {
    TW_ASSIGN_OR_RETURN(CipherCtx ctx, start(/*seal=*/true, nonce));
    std::string out(nonce);
    // The nonce sits at the front, the ciphertext follows at the plaintext's length, then 16 tag
    // bytes; 5 plaintext bytes give 12 + 5 + 16 = 33 bytes.
    out.resize(nonce.size() + plaintext.size() + kTagSize);
    unsigned char* dst = bytes(out) + nonce.size();
    TW_TRY(update(ctx.get(), /*seal=*/true, plaintext, dst));
    int n = 0;
    // GCM writes nothing at finalization, so Final and the tag share the same position after the
    // ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), dst + plaintext.size(), &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, dst + plaintext.size()) != 1) {
      return Unexpected(OpenSSLError("seal failed"));
    }
    return out;
  }

  // `data` is nonce ‖ ciphertext ‖ tag, at least a nonce long.
  Result<std::string> Open(std::string_view data) const {
    // Anything shorter than nonce plus tag cannot authenticate. For 40 bytes the split is a
    // 12-byte nonce, 12 bytes of ciphertext and the 16-byte tag.
    if (data.size() < kNonceSize + kTagSize) return Unexpected(ErrAuthentication);
    std::string_view nonce = data.substr(0, kNonceSize);
    std::string_view body = data.substr(kNonceSize, data.size() - kNonceSize - kTagSize);
    std::string tag(data.substr(data.size() - kTagSize));
    TW_ASSIGN_OR_RETURN(CipherCtx ctx, start(/*seal=*/false, nonce));
    std::string out(body.size(), '\0');
    TW_TRY(update(ctx.get(), /*seal=*/false, body, bytes(out)));
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1) {
      return Unexpected(OpenSSLError("set tag failed"));
    }
    int n = 0;
    // Final compares the tag; on a mismatch the decrypted bytes are wiped before `out` is dropped.
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + body.size(), &n) != 1) {
      OPENSSL_cleanse(out.data(), out.size());
      (void)OpenSSLError("");  // drop whatever the failed check left on the queue
      return Unexpected(ErrAuthentication);
    }
    return out;
  }

 private:
  Key(EVP_CIPHER* cipher, std::string_view key) : cipher_(cipher), key_(key) {}

  Result<CipherCtx> start(bool seal, std::string_view nonce) const {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Unexpected(OpenSSLError("out of memory"));
    int ok = seal ? EVP_EncryptInit_ex2(ctx.get(), cipher_, bytes(key_), bytes(nonce), nullptr)
                  : EVP_DecryptInit_ex2(ctx.get(), cipher_, bytes(key_), bytes(nonce), nullptr);
    if (ok != 1) return Unexpected(OpenSSLError("cipher init failed"));
    return ctx;
  }

  // Runs `in` through the cipher into `out` in pieces an int can count.
  static Result<> update(EVP_CIPHER_CTX* ctx, bool seal, std::string_view in, unsigned char* out) {
    // Each piece is at most 2^30 bytes, below INT_MAX, because the update calls count in int; a 3
    // GiB input takes three pieces.
    constexpr size_t kChunk = 1 << 30;
    for (size_t off = 0; off < in.size(); off += kChunk) {
      int len = static_cast<int>(std::min(kChunk, in.size() - off));
      int n = 0;
      int ok = seal ? EVP_EncryptUpdate(ctx, out + off, &n, bytes(in) + off, len)
                    : EVP_DecryptUpdate(ctx, out + off, &n, bytes(in) + off, len);
      // Any piece that comes back short is treated as a failure.
      if (ok != 1 || n != len) return Unexpected(OpenSSLError("cipher update failed"));
    }
    return Ok();
  }

  EVP_CIPHER* const cipher_;
  std::string key_;
};

Encryptor::Encryptor(std::shared_ptr<const Key> current) : current_(std::move(current)) {}
Encryptor::~Encryptor() = default;

Result<std::shared_ptr<Encryptor>> Encryptor::New(std::string_view key) {
  TW_ASSIGN_OR_RETURN(auto k, Key::Make(key));
  return std::shared_ptr<Encryptor>(new Encryptor(std::move(k)));
}

Result<> Encryptor::UseKey(std::string_view key) {
  // The key is built before the lock is taken, so a refused key changes nothing and no lock is
  // held during the cipher fetch.
  TW_ASSIGN_OR_RETURN(auto k, Key::Make(key));
  WriterLock lock(mu_);
  // The outgoing sealing key joins the retired list, so values sealed with it still open.
  retired_.push_back(std::move(current_));
  current_ = std::move(k);
  return Ok();
}

Result<> Encryptor::AlsoDecryptWith(std::string_view key) {
  TW_ASSIGN_OR_RETURN(auto k, Key::Make(key));
  WriterLock lock(mu_);
  retired_.push_back(std::move(k));
  return Ok();
}

Result<std::string> Encryptor::Encrypt(std::string_view plaintext) const {
  std::shared_ptr<const Key> key;
  {
    ReaderLock lock(mu_);
    // Copying the pointer keeps this key alive for the seal even if UseKey replaces it in the
    // meantime.
    key = current_;
  }
  TW_ASSIGN_OR_RETURN(std::string nonce, RandomBytes(kNonceSize), "crypto: generate nonce: %w");
  TW_ASSIGN_OR_RETURN(std::string sealed, key->Seal(nonce, plaintext), "crypto: seal: %w");
  return Base64Encode(sealed);
}

Result<std::string> Encryptor::Decrypt(std::string_view sealed) const {
  TW_ASSIGN_OR_RETURN(std::string data, Base64Decode(sealed), "crypto: decode base64: %w");
  std::vector<std::shared_ptr<const Key>> candidates;
  {
    ReaderLock lock(mu_);
    candidates.reserve(1 + retired_.size());
    candidates.push_back(current_);
    candidates.insert(candidates.end(), retired_.begin(), retired_.end());
  }
  // Fewer than 12 bytes gets its own error; 12 to 27 bytes reach Open and fail as
  // ErrAuthentication.
  if (data.size() < kNonceSize) return Unexpected(ErrCiphertextTooShort);
  // Each key is tried in turn, current first; when all fail, the error of the last one tried is
  // returned wrapped.
  Error last = ErrAuthentication;
  for (const auto& key : candidates) {
    Result<std::string> plain = key->Open(data);
    if (plain) return plain;
    last = std::move(plain).error();
  }
  return Unexpected(Errorf("crypto: decrypt: %w", last));
}

}  // namespace tw::crypto
