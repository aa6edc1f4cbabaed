// Reading a backup back: decrypting and unpacking it into a staging folder with every
// name checked, checking the database it holds, and putting it in place of a data
// directory whose previous content is moved aside, never deleted. Also the identities
// that open a backup: the passphrase itself, or the X25519 keys of automatic backups kept
// in passphrase-sealed key files beside them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backup/age.hpp"
#include "backup/age_x25519.hpp"
#include "backup/archive.hpp"
#include "base/error.hpp"
#include "base/reader.hpp"

namespace tw::backup {

// No identity opens the file, or its content fails to authenticate: the two cannot be
// told apart.
inline const Sentinel ErrWrongPassphrase{"wrong passphrase, or the file is damaged"};
inline const Sentinel ErrNotBackup{"this is not a backup made by this program"};

inline constexpr const char* kKeyFilePrefix = "tarnwick-backup-key-";
inline constexpr const char* kKeyFileSuffix = ".age";
inline constexpr const char* kSetAsidePrefix = "before-restore-";

using Identities = std::vector<const Identity*>;

// Decrypts the backup in `in` with the first of `identities` that opens it and unpacks its
// entries into the existing, empty folder `staging` (files 0600, folders 0700). The whole
// file is read and authenticated, and the database checked, before it answers; on failure
// `staging` may hold part of the content and is the caller's to remove. The manifest is
// not written out.
Result<Manifest> ExtractWith(ByteReader& in, const std::string& staging,
                             const std::vector<const Identity*>& identities);

// What a backup holds besides its manifest, as counted while reading it.
struct Contents {
  int64_t Files = 0;
  int64_t Bytes = 0;
};

// Reads and checks the backup in `in` as ExtractWith does (every entry authenticated and
// its name checked, the database's integrity) but writes out only the database, into the
// existing, empty folder `scratch`. Installs nothing.
Result<Manifest> Verify(ByteReader& in, const std::string& scratch, const std::vector<const Identity*>& identities,
                        Contents& contents);

// Moves every entry of `dataDir` (except its lock, earlier set-aside folders and "backup-"
// files) into a new set-aside folder "before-restore-<local time>" inside it, then every
// entry of `staging` into `dataDir`, and points the storage settings at a restored
// "uploads" folder. Each move is one rename, so an interruption at any point leaves every
// old entry either in place or in the set-aside folder. `setAside` is set as soon as that
// folder exists, also when a later step fails.
Result<> Install(const std::string& dataDir, const std::string& staging, std::string& setAside);

// The identities that may open a backup: a scrypt identity for a non-empty `passphrase`,
// and the X25519 identity of every key file in `folders` that the passphrase unseals.
// Key files that do not open are passed over.
std::vector<std::unique_ptr<Identity>> IdentitiesFor(const std::string& passphrase,
                                                     const std::vector<std::string>& folders);

// The X25519 identity sealed in the key file at `path` with `passphrase`.
Result<X25519Identity> UnwrapKeyFile(const std::string& path, const std::string& passphrase);

// Whether `folder` holds a file named like a key file.
bool HasKeyFiles(const std::string& folder);

// Whether the age header at the start of `in` has an X25519 stanza (an automatic backup)
// rather than a passphrase one. Reads at most 512 bytes.
bool SealedToKey(ByteReader& in);

// A file read in pieces; closes it when destroyed.
class FileReader final : public ByteReader {
 public:
  static Result<std::unique_ptr<FileReader>> Open(const std::string& path);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  Result<std::string> Read(size_t max) override;

 private:
  FileReader(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

}  // namespace tw::backup
