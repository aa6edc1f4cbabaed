// Key material held in memory only as long as it is needed: the bytes are wiped when the
// holder is destroyed or overwritten. Not copyable, so no unwiped copy is made by accident.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/random.hpp"

namespace tw::crypto {

class Secret {
 public:
  Secret() = default;
  explicit Secret(size_t size) { onHeap(size).assign(size, '\0'); }
  explicit Secret(std::string_view bytes) { onHeap(bytes.size()).assign(bytes); }
  ~Secret() { wipe(); }
  // A copy of `bytes`, which are wiped.
  static Secret TakeFrom(std::string& bytes) {
    Secret s(std::string_view{bytes});
    OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
    return s;
  }
  Secret(Secret&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
  Secret& operator=(Secret&& o) noexcept {
    if (this != &o) {
      wipe();
      bytes_ = std::move(o.bytes_);
      o.bytes_.clear();
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string_view view() const { return bytes_; }
  char* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  void wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  // A short string would live inside the object, and a move would copy it and leave the
  // bytes behind; on the heap a move only hands over the pointer.
  std::string& onHeap(size_t size) {
    bytes_.reserve(size < 32 ? 32 : size);
    return bytes_;
  }
  std::string bytes_;
};

// `size` bytes from the operating system's cryptographic random source.
inline Result<Secret> RandomSecret(size_t size) {
  TW_ASSIGN_OR_RETURN(std::string bytes, RandomBytes(size));
  return Secret::TakeFrom(bytes);
}

}  // namespace tw::crypto
