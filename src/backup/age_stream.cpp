#include "backup/age_stream.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "base/random.hpp"
#include "crypto/encryptor.hpp"
#include "crypto/kdf.hpp"

namespace tw::backup {
namespace {

constexpr size_t kSealedChunkSize = kChunkSize + crypto::kChaCha20Poly1305TagSize;

std::string chunkNonce(uint64_t index, bool last) {
  std::string n(crypto::kChaCha20Poly1305NonceSize, '\0');
  for (int i = 0; i < 8; ++i) n[10 - i] = static_cast<char>(index >> (8 * i));
  n[11] = last ? 1 : 0;
  return n;
}

Result<crypto::ChaCha20Poly1305> payloadCipher(std::string_view fileKey, std::string_view nonce) {
  TW_ASSIGN_OR_RETURN(crypto::Secret key, crypto::HkdfSha256(fileKey, nonce, "payload"), "age: payload key: %w");
  return crypto::ChaCha20Poly1305::New(key.view());
}

std::unexpected<Error> payloadError(const Sentinel& kind, uint64_t index) {
  return Unexpected(Error::WithKind(kind, Sprintf("%s (chunk %d)", kind.text, index)));
}

}  // namespace

AgeWriter::AgeWriter(crypto::ChaCha20Poly1305 aead, Sink sink) : aead_(std::move(aead)), sink_(std::move(sink)) {
  plain_.reserve(kChunkSize);
  sealed_.reserve(kSealedChunkSize);
}

Result<std::unique_ptr<AgeWriter>> AgeWriter::Start(std::string_view fileKey, Sink sink) {
  TW_ASSIGN_OR_RETURN(std::string nonce, RandomBytes(kPayloadNonceSize), "age: payload nonce: %w");
  TW_ASSIGN_OR_RETURN(crypto::ChaCha20Poly1305 aead, payloadCipher(fileKey, nonce));
  TW_TRY(sink(nonce));
  return std::unique_ptr<AgeWriter>(new AgeWriter(std::move(aead), std::move(sink)));
}

Result<> AgeWriter::Write(std::string_view bytes) {
  if (done_) return Unexpected(Error::New("age: write after close or failure"));
  while (!bytes.empty()) {
    // A full chunk is sealed only once more bytes come: the final chunk may be full too.
    if (plain_.size() == kChunkSize) TW_TRY(sealChunk(/*last=*/false));
    size_t n = std::min(kChunkSize - plain_.size(), bytes.size());
    plain_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return Ok();
}

Result<> AgeWriter::Close() {
  if (done_) return Unexpected(Error::New("age: close after close or failure"));
  TW_TRY(sealChunk(/*last=*/true));
  done_ = true;
  return Ok();
}

Result<> AgeWriter::sealChunk(bool last) {
  done_ = true;  // until the chunk is out
  TW_TRY(aead_.Seal(chunkNonce(index_, last), plain_, sealed_), "age: seal: %w");
  TW_TRY(sink_(sealed_));
  plain_.clear();
  ++index_;
  done_ = false;
  return Ok();
}

AgeReader::AgeReader(crypto::ChaCha20Poly1305 aead, ByteReader& in, std::string pending)
    : aead_(std::move(aead)), in_(in), sealed_(std::move(pending)) {}

Result<std::unique_ptr<AgeReader>> AgeReader::Start(std::string_view fileKey, ByteReader& in, std::string pending) {
  while (pending.size() < kPayloadNonceSize) {
    TW_ASSIGN_OR_RETURN(std::string more, in.Read(kPayloadNonceSize - pending.size()));
    if (more.empty()) return Unexpected(Error::WithKind(ErrTruncated, "age: file is truncated (no payload nonce)"));
    pending += more;
  }
  std::string nonce = pending.substr(0, kPayloadNonceSize);
  TW_ASSIGN_OR_RETURN(crypto::ChaCha20Poly1305 aead, payloadCipher(fileKey, nonce));
  pending.erase(0, kPayloadNonceSize);
  return std::unique_ptr<AgeReader>(new AgeReader(std::move(aead), in, std::move(pending)));
}

Result<std::string> AgeReader::Read(size_t max) {
  if (failed_) return Unexpected(*failed_);
  while (offset_ == plain_.size()) {
    if (last_) return std::string();
    Result<> r = Ok();
    if (deferred_) {
      r = Unexpected(*std::exchange(deferred_, std::nullopt));
    } else {
      r = nextChunk();
    }
    if (!r) {
      OPENSSL_cleanse(plain_.data(), plain_.size());
      plain_.clear();
      offset_ = 0;
      failed_ = r.error();
      return Unexpected(std::move(r).error());
    }
  }
  // A whole chunk changes hands without a copy.
  if (offset_ == 0 && max >= plain_.size()) return std::exchange(plain_, std::string());
  size_t n = std::min(max, plain_.size() - offset_);
  std::string out = plain_.substr(offset_, n);
  offset_ += n;
  return out;
}

Result<> AgeReader::fill(size_t want) {
  while (sealed_.size() < want && !inputEnded_) {
    TW_ASSIGN_OR_RETURN(std::string more, in_.Read(want - sealed_.size()));
    if (more.empty()) inputEnded_ = true;
    sealed_ += more;
  }
  return Ok();
}

// Whether `chunk` authenticates as chunk `index` (final or not); on success plain_ holds
// its plaintext.
Result<bool> AgeReader::open(std::string_view chunk, uint64_t index, bool last) {
  Result<> r = aead_.Open(chunkNonce(index, last), chunk, plain_);
  if (r) return true;
  if (Is(r.error(), crypto::ErrAuthentication)) return false;
  return Unexpected(Errorf("age: open chunk: %w", r.error()));
}

// One byte past a full chunk tells whether more follows, and so whether the chunk must
// be the final one.
Result<> AgeReader::nextChunk() {
  offset_ = 0;
  TW_TRY(fill(kSealedChunkSize + 1));
  if (sealed_.size() > kSealedChunkSize) {
    std::string_view chunk = std::string_view(sealed_).substr(0, kSealedChunkSize);
    TW_ASSIGN_OR_RETURN(bool ok, open(chunk, index_, /*last=*/false));
    if (!ok) {
      TW_ASSIGN_OR_RETURN(bool final, open(chunk, index_, /*last=*/true));
      if (!final) return payloadError(ErrPayload, index_);
      // The final chunk authenticated: hand it out, then report what follows it.
      deferred_ = payloadError(ErrTrailingData, index_).error();
      return Ok();
    }
    sealed_.erase(0, kSealedChunkSize);
    ++index_;
    return Ok();
  }
  if (sealed_.empty()) return payloadError(ErrTruncated, index_);
  TW_ASSIGN_OR_RETURN(bool ok, open(sealed_, index_, /*last=*/true));
  if (!ok) {
    // A full chunk that opens as a non-final one: the file was cut at a chunk boundary.
    if (sealed_.size() == kSealedChunkSize) {
      TW_ASSIGN_OR_RETURN(bool inner, open(sealed_, index_, /*last=*/false));
      if (inner) {
        deferred_ = payloadError(ErrTruncated, index_ + 1).error();
        return Ok();
      }
    }
    return payloadError(ErrPayload, index_);
  }
  // An empty final chunk is allowed only as the whole payload of an empty file.
  if (plain_.empty() && index_ > 0) return payloadError(ErrPayload, index_);
  sealed_.clear();
  last_ = true;
  return Ok();
}

}  // namespace tw::backup
