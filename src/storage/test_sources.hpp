// Helpers shared by the backend tests: sources of a known length that they do not
// announce, and reading a stored file back whole.
#pragma once

#include <algorithm>
#include <string>

#include "storage/backend.hpp"

namespace tw::storage {

// Yields `data` in uneven pieces of about `piece` bytes; fails instead of going on once
// `failAt` bytes have been read.
class ChoppySource final : public ByteSource {
 public:
  explicit ChoppySource(std::string data, size_t failAt = std::string::npos, size_t piece = 7777)
      : data_(std::move(data)), failAt_(failAt), piece_(piece) {}
  Result<std::string> Read(size_t max) override {
    if (offset_ >= failAt_) return Unexpected(Error::New("source broke"));
    size_t n = std::min({max, piece_ + offset_ % 4099, data_.size() - offset_});
    std::string out = data_.substr(offset_, n);
    offset_ += n;
    return out;
  }

 private:
  std::string data_;
  size_t failAt_, piece_;
  size_t offset_ = 0;
};

// `n` bytes that differ with `seed` and do not repeat in short cycles.
inline std::string Pattern(size_t n, char seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed)) % 253);
  return s;
}

inline Result<std::string> ReadAll(Backend& b, const std::string& key, size_t chunk = 300000) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<ByteSource> src, b.Open(Context::Background(), key));
  std::string out;
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::string piece, src->Read(chunk));
    if (piece.empty()) return out;
    out += piece;
  }
}

}  // namespace tw::storage
