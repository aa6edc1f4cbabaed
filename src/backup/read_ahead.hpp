// A reader that reads its source on a thread of its own, a few pieces ahead of the caller,
// so that producing the bytes (reading and decrypting a backup) overlaps with using them
// (writing the files out).
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "base/mutex.hpp"
#include "base/reader.hpp"

namespace tw::backup {

// Hands out the bytes of `in` in order and its error after every byte read before it.
// At most `depth` pieces of up to `pieceSize` bytes wait in memory. `in` is read only by
// the thread, from construction until the end, its first error or destruction, and must
// outlive this reader.
//
// Thread-safety: Read from one thread at a time, as for any reader.
class ReadAhead final : public ByteReader {
 public:
  ReadAhead(ByteReader& in, size_t pieceSize, size_t depth);
  // Stops the thread once its current read of `in` returns.
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  Result<std::string> Read(size_t max) override;

 private:
  void run();

  ByteReader& in_;
  const size_t pieceSize_;
  const size_t depth_;
  Mutex mu_;
  CondVar changed_;  // a piece came or went, the source ended, or the reader is stopping
  std::deque<std::string> pieces_ GUARDED_BY(mu_);
  std::optional<Error> error_ GUARDED_BY(mu_);
  bool ended_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::string current_;  // the piece being handed out, read by the caller's thread only
  size_t offset_ = 0;
  std::thread thread_;  // last: starts once everything above is built
};

}  // namespace tw::backup
