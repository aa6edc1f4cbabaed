// The backup archive: an age file whose payload is a tar archive of everything needed to
// bring a node back on another machine. "manifest.json" comes first, then the database
// snapshot, the files of the data directory, the keys kept elsewhere and the attachment
// files of the local store. Both layers are standard, so `age -d | tar -x` opens it too.
//
// Writing streams: file contents go from disk through tar and age to the sink, and only
// the manifest is built in memory. Nothing is locked against the running node: the
// database snapshot is consistent, other files are read as they are at that moment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backup/age.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::db {
class Database;
}  // namespace tw::db

namespace tw::backup {

inline constexpr int kManifestFormat = 1;
inline constexpr size_t kMinPassphraseChars = 10;

inline const Sentinel ErrPassphraseTooShort{"passphrase must be at least 10 characters"};

inline constexpr const char* kS3Note = "attachment files are stored outside this machine (S3) and are not included";

// What a backup is made from.
struct Source {
  std::string DataDir;
  db::Database* DB = nullptr;
  std::string UploadsDir;     // the local attachment store; empty with the S3 backend
  std::string EncryptionKey;  // 32 raw bytes
  std::string DeviceKeyPath;
};

// The archive's first entry. It is written before anything is counted, so in the archive
// Files and Bytes are always 0; WriteTo returns the real totals.
struct Manifest {
  int Format = kManifestFormat;
  Time CreatedAt{};
  bool Attachments = false;
  int64_t Files = 0;
  int64_t Bytes = 0;
  std::string Note;
};

// The manifest as the archive carries it: JSON indented by two spaces, "note" left out
// when empty.
std::string ManifestJSON(const Manifest& m);
// Reads a manifest; fails on anything that is not a JSON object of the right member types.
Result<Manifest> ParseManifest(std::string_view json);

// Whether the walk of the data directory passes over `name`, the first component of a
// path relative to it (a folder so named is not entered).
bool SkippedInDataDir(std::string_view name);

// `t` in local time as strftime(3) writes it with `format`.
std::string LocalTimeText(Time t, const char* format);
// "tarnwick-" and the local time as YYYYMMDD-HHMM, then ".twbackup".
std::string DefaultFileName(Time now);

// Seals the archive to `passphrase` (scrypt, work factor 18). A passphrase shorter than
// 10 characters (code points) fails with ErrPassphraseTooShort before any work.
Result<Manifest> Write(const Context& ctx, const Sink& out, std::string_view passphrase, const Source& src);

// Writes the archive for `src`, sealed to `to`, into `out`. Nothing reaches `out` before
// the database snapshot is taken, nor after an error: what was written by then is a
// truncated file that no age reader accepts, and the caller discards it.
Result<Manifest> WriteTo(const Context& ctx, const Sink& out, const Recipient& to, const Source& src);

}  // namespace tw::backup
