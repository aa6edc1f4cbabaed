#include "auth/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>

#include "base/encoding.hpp"

namespace tw::auth {
namespace {

// bcrypt keeps a core busy for tens of milliseconds. Many sign-ins at once would take every
// core from the I/O threads, so at most half the cores hash at a time and the rest wait.
const char* bcrypt(const char* password, const char* setting, crypt_data* data) {
  static std::counting_semaphore<> slots(std::max<std::ptrdiff_t>(1, std::thread::hardware_concurrency() / 2));
  slots.acquire();
  const char* out = crypt_r(password, setting, data);
  slots.release();
  return out;
}

}  // namespace

Result<std::string> HashPassword(const std::string& password, int cost) {
  if (password.size() > 72) return Unexpected(ErrPasswordTooLong);
  if (password.find('\0') != std::string::npos) return Unexpected(Error::New("bcrypt: password holds a NUL byte"));
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt) == nullptr) {
    return Unexpected(Errorf("bcrypt: make salt: %s", std::strerror(errno)));
  }
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hash = bcrypt(password.c_str(), salt, data.get());
  if (hash == nullptr || hash[0] == '*') return Unexpected(Error::New("bcrypt: hashing failed"));
  return std::string(hash);
}

bool CheckPassword(const std::string& hash, const std::string& password) {
  if (password.size() > 72 || password.find('\0') != std::string::npos) return false;
  if (!hash.starts_with("$2")) return false;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* got = bcrypt(password.c_str(), hash.c_str(), data.get());
  if (got == nullptr || got[0] == '*') return false;
  size_t n = std::strlen(got);
  return n == hash.size() && CRYPTO_memcmp(got, hash.data(), n) == 0;
}

namespace {

std::string computePasswordTag(const std::string& hash) {
  static constexpr char kPrefix[21] = "tarnwick session pwt";  // 20 characters and the NUL
  std::string input(kPrefix, sizeof kPrefix);
  input += hash;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Fetched once: an implicit fetch on every signed-in request takes the provider's lock.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_Digest(input.data(), input.size(), digest, &len, sha256 ? sha256 : EVP_sha256(), nullptr);
  return Base64Encode(std::string_view(reinterpret_cast<char*>(digest), 12), Base64::RawURL);
}

}  // namespace

// Every signed-in request compares its token's tag with the account's: the last few
// answers are kept per thread.
std::string PasswordTag(const std::string& hash) {
  struct Memo {
    std::string hash, tag;
  };
  thread_local std::array<Memo, 16> memo;
  Memo& m = memo[std::hash<std::string>{}(hash) % memo.size()];
  if (m.hash != hash || m.tag.empty()) {
    m.tag = computePasswordTag(hash);
    m.hash = hash;
  }
  return m.tag;
}

}  // namespace tw::auth
