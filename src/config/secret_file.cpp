/*
 * Reads a machine secret, or creates it on first use with a write that never replaces an existing
 * file, so concurrent creators settle on whichever file landed first. readSecret handles both the
 * normal read and the re-read after losing that race.
 */
#include "config/secret_file.hpp"

#include "base/encoding.hpp"
#include "base/file.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"

namespace tw::config {
namespace {

// Wraps a read error, and rejects content that is only white space.
Result<std::string> readSecret(const std::string& path, Result<std::string> content) {
  if (!content) return Unexpected(Errorf("read %s: %w", path, content.error()));
  std::string_view secret = utf8::TrimSpace(*content);
  if (secret.empty()) {
    return Unexpected(
        Errorf("%s is empty — delete it to generate a new one, but note that a new encryption key "
               "makes existing secret fields unreadable",
               path));
  }
  return std::string(secret);
}

}  // namespace

Result<std::string> LoadOrCreateSecret(const std::string& path) {
  Result<std::string> content = ReadWholeFile(path);
  // Only a missing file leads to creation. Any other read error is reported, and the file is left
  // alone.
  if (content || !Is(content.error(), ErrNotExist)) return readSecret(path, std::move(content));

  TW_ASSIGN_OR_RETURN(std::string bytes, RandomBytes(32));
  std::string secret = Base64Encode(bytes);
  // With replace=false, a file another creator already wrote makes this write fail with ErrExist
  // instead of being overwritten.
  Result<> written = WriteFileAtomic(path, secret + "\n", 0600, /*replace=*/false);
  if (written) return secret;
  // Another process starting on the same directory made it first: use theirs.
  if (Is(written.error(), ErrExist)) return readSecret(path, ReadWholeFile(path));
  return Unexpected(Errorf("write %s: %w", path, written.error()));
}

}  // namespace tw::config
