// Bytes read in pieces: request bodies, stored files, multipart parts. One interface for
// all of them, so a streamed upload can go from the socket to the storage backend through
// any number of wrapping readers without being held in memory.
//
// Thread-safety: a reader is used by one thread at a time. Closing is destroying.
#pragma once

#include <string>
#include <utility>

#include "base/error.hpp"

namespace tw {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to `max` (> 0) further bytes; an empty result means the end. After a failure the
  // reader must not be read again.
  virtual Result<std::string> Read(size_t max) = 0;
};

// A reader over bytes already in memory (small bodies, tests).
class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::string> Read(size_t max) override {
    std::string out = data_.substr(offset_, max);
    offset_ += out.size();
    return out;
  }

 private:
  std::string data_;
  size_t offset_ = 0;
};

}  // namespace tw
