// The payload of an age v1 file: a 16-byte nonce, then the plaintext in chunks of 64 KiB,
// each sealed with ChaCha20-Poly1305 under the payload key (HKDF-SHA-256 of the file key,
// salted with the nonce). A chunk's nonce is its index, 11 bytes big-endian, and a last
// byte that is 1 for the final chunk only, so that cutting the file short, dropping,
// reordering or appending chunks all fail to authenticate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/reader.hpp"
#include "crypto/chacha20poly1305.hpp"

namespace tw::backup {

// A chunk failed to authenticate: the file was altered, or cut short inside a chunk.
inline const Sentinel ErrPayload{"age: payload authentication failed"};
// The file ends without a final chunk.
inline const Sentinel ErrTruncated{"age: file is truncated"};
// Bytes follow the final chunk.
inline const Sentinel ErrTrailingData{"age: trailing data after the end of the payload"};

inline constexpr size_t kChunkSize = 64 * 1024;
inline constexpr size_t kPayloadNonceSize = 16;
inline constexpr size_t kFileKeySize = 16;

// Where encrypted bytes go: a file, a response body. A failure stops the writer.
using Sink = std::function<Result<>(std::string_view bytes)>;

// Encrypts as bytes are written. Holds at most one chunk of plaintext, so what it writes
// to the sink lags what it was given by up to 64 KiB until Close.
//
// Thread-safety: one thread at a time.
class AgeWriter {
 public:
  // Writes a fresh payload nonce to `sink`; the header must be there already.
  static Result<std::unique_ptr<AgeWriter>> Start(std::string_view fileKey, Sink sink);

  AgeWriter(const AgeWriter&) = delete;
  AgeWriter& operator=(const AgeWriter&) = delete;

  Result<> Write(std::string_view bytes);
  // Seals the final chunk. Without it the file is truncated and no reader accepts it.
  Result<> Close();

 private:
  AgeWriter(crypto::ChaCha20Poly1305 aead, Sink sink);
  Result<> sealChunk(bool last);

  crypto::ChaCha20Poly1305 aead_;
  Sink sink_;
  std::string plain_;   // not yet sealed, at most kChunkSize
  std::string sealed_;  // storage reused for every chunk
  uint64_t index_ = 0;
  bool done_ = false;  // closed, or a write failed
};

// Decrypts chunk by chunk as it is read, holding at most one chunk. A chunk's plaintext
// is handed out only once the chunk has authenticated; the end of the stream is reported
// only after a valid final chunk with nothing behind it. A chunk that authenticated is
// handed out even when what follows it is wrong (bytes after the final chunk, a file
// cut at a chunk boundary); the error comes with the next read.
//
// Thread-safety: one thread at a time.
class AgeReader final : public ByteReader {
 public:
  // Reads the payload nonce from `pending` (bytes of the file already read past the
  // header), then from `in`, which must outlive the reader.
  static Result<std::unique_ptr<AgeReader>> Start(std::string_view fileKey, ByteReader& in, std::string pending);

  Result<std::string> Read(size_t max) override;

 private:
  AgeReader(crypto::ChaCha20Poly1305 aead, ByteReader& in, std::string pending);
  Result<> nextChunk();
  Result<bool> open(std::string_view chunk, uint64_t index, bool last);
  Result<> fill(size_t want);

  crypto::ChaCha20Poly1305 aead_;
  ByteReader& in_;
  std::string sealed_;  // read from `in_`, at most one sealed chunk and one byte
  std::string plain_;   // the current chunk, authenticated
  size_t offset_ = 0;   // of the next byte of plain_ to hand out
  uint64_t index_ = 0;
  bool inputEnded_ = false;
  bool last_ = false;              // the final chunk has been read
  std::optional<Error> deferred_;  // to report once plain_ has been handed out
  std::optional<Error> failed_;
};

}  // namespace tw::backup
