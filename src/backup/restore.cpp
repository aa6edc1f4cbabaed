/*
 * Restores a node from an encrypted backup. The stream is decrypted with one of the given
 * identities, read ahead on a second thread and parsed as tar through libarchive. The code checks
 * the manifest and every entry name, writes regular files into a staging folder, checks the
 * database's integrity and flushes the tree to disk. Verify makes the same pass but writes only
 * node.db. Install then moves the data directory's contents into a timestamped set-aside folder
 * and moves the staged files in without replacing anything. Key files found in given folders are
 * unwrapped with the passphrase and become X25519 identities next to the passphrase identity.
 */
#include "backup/restore.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "backup/age_scrypt.hpp"
#include "backup/read_ahead.hpp"
#include "base/file.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "db/db.hpp"

namespace tw::backup {
namespace {

// The size of every read, from the decrypted stream and from libarchive alike.
constexpr size_t kReadChunk = 64 * 1024;
// Up to 16 pieces of 64 KiB, so 1 MiB, wait ahead of the tar parser.
constexpr size_t kReadAheadPieces = 16;
// A manifest longer than 1 MiB marks the input as no backup.
constexpr size_t kMaxManifest = 1 << 20;
constexpr size_t kMaxKeyFilePayload = 4096;
// The number of header bytes SealedToKey looks through.
constexpr size_t kHeaderPeek = 512;

// A tar stream read through libarchive from a decrypting reader. The reader's failure
// (a chunk that does not authenticate, a file cut short) is kept to be reported in place
// of libarchive's own message.
class TarReader {
 public:
  explicit TarReader(ByteReader& in) : in_(in), a_(archive_read_new()) {}
  ~TarReader() { archive_read_free(a_); }
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // libarchive pulls its input through onRead; no open or close callbacks are needed.
  Result<> Open() {
    if (archive_read_support_format_tar(a_) != ARCHIVE_OK ||
        archive_read_open(a_, this, nullptr, &TarReader::onRead, nullptr) != ARCHIVE_OK) {
      return Unexpected(fail());
    }
    return Ok();
  }

  // The next entry, or null at the end of the archive.
  Result<archive_entry*> Next() {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a_, &e);
    if (rc == ARCHIVE_EOF) return nullptr;
    // An entry that comes with a warning is still accepted.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Unexpected(fail());
    return e;
  }

  // Up to `max` further bytes of the current entry; empty at its end.
  Result<std::string_view> Data(size_t max) {
    // The returned view points into buf_ and holds only until the next call.
    buf_.resize(max);
    la_ssize_t n = archive_read_data(a_, buf_.data(), max);
    if (n < 0) return Unexpected(fail());
    return std::string_view(buf_.data(), static_cast<size_t>(n));
  }

  // Reads the decrypted stream to its end, past the end-of-archive marker, so that the
  // whole file has authenticated.
  Result<> Drain() {
    // If the reader has already failed, that failure is reported, not read past.
    if (readError_) return Unexpected(*readError_);
    for (;;) {
      TW_ASSIGN_OR_RETURN(std::string piece, in_.Read(kReadChunk));
      if (piece.empty()) return Ok();
    }
  }

 private:
  // piece_ keeps the bytes alive until libarchive asks again. Returning -1 makes libarchive fail,
  // and fail() then reports readError_ in place of libarchive's message.
  static la_ssize_t onRead(struct archive*, void* self, const void** out) {
    auto* t = static_cast<TarReader*>(self);
    auto piece = t->in_.Read(kReadChunk);
    if (!piece) {
      t->readError_ = piece.error();
      return -1;
    }
    t->piece_ = std::move(*piece);
    *out = t->piece_.data();
    return static_cast<la_ssize_t>(t->piece_.size());
  }

  Error fail() const {
    if (readError_) return *readError_;
    const char* msg = archive_error_string(a_);
    return Errorf("tar: %s", msg ? msg : "unreadable archive");
  }

  ByteReader& in_;
  struct archive* a_;
  std::string piece_;
  std::string buf_;
  std::optional<Error> readError_;
};

// The UTF-8 pathname is preferred; an entry without any name gives "".
std::string entryName(archive_entry* e) {
  const char* utf8 = archive_entry_pathname_utf8(e);
  if (!utf8) utf8 = archive_entry_pathname(e);
  return utf8 ? utf8 : "";
}

// `name` with "." components and repeated separators dropped and ".." resolved against
// what precedes it, with "/" as the separator; "." when nothing is left.
std::string cleanName(std::string_view name) {
  // For example "a/./b//../c" keeps a, skips "." and the empty part, pops b at "..", keeps c, and
  // gives "a/c". "../x" gives "../x" and "a/.." gives ".".
  std::vector<std::string_view> parts;
  size_t leadingUp = 0;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      } else {
        leadingUp++;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (size_t i = 0; i < leadingUp; i++) out += out.empty() ? ".." : "/..";
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out.empty() ? "." : out;
}

// The path in `staging` for an entry after the manifest, or ErrNotBackup for a name that
// could land outside it or that repeats the manifest.
Result<std::string> safeJoin(const std::string& staging, const std::string& name) {
  auto bad = [&] { return Unexpected(Errorf("%w: bad entry name %q", Error(ErrNotBackup), name)); };
  // Absolute names, backslashes and empty names are refused before cleaning.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return bad();
  std::string clean = cleanName(name);
  // ".." or a leading "../" would leave staging; "manifest.json" is allowed only as the first
  // entry.
  if (clean == "." || clean == ".." || clean.starts_with("../") || clean == "manifest.json") return bad();
  return staging + "/" + clean;
}

Result<> checkDatabase(const std::string& path) {
  // A missing file means the archive carried no database, so it is not a backup.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Unexpected(Errorf("%w: no database inside", Error(ErrNotBackup)));
  TW_ASSIGN_OR_RETURN(auto database, db::Connect(path), "backup: open restored database: %w");
  TW_ASSIGN_OR_RETURN(auto row, database->QueryRow("PRAGMA integrity_check"), "backup: check restored database: %w");
  std::string result = row.String(0);
  // integrity_check answers the single row "ok" when it finds nothing.
  if (result != "ok") return Unexpected(Errorf("backup: the database in this backup is damaged: %s", result));
  return Ok();
}

Result<> writeAll(int fd, const std::string& path, std::string_view bytes) {
  // Loops over short writes and retries calls interrupted by a signal.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected(SysError("write", path, errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Result<> extractEntry(TarReader& tar, const std::string& path) {
  TW_TRY(MakeDirs(ParentDir(path), 0700));
  // O_EXCL and O_NOFOLLOW make a repeated entry name, or a link already at the path, fail here
  // instead of being written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected(SysError("create", path, errno));
  auto damaged = [](const Error& e) { return Unexpected(Errorf("%w: %v", Error(ErrWrongPassphrase), e)); };
  for (;;) {
    auto data = tar.Data(kReadChunk);
    if (!data) {
      ::close(fd);
      return damaged(data.error());
    }
    if (data->empty()) break;
    if (auto w = writeAll(fd, path, *data); !w) {
      ::close(fd);
      return damaged(w.error());
    }
  }
  // Starts writing the file out while the next entries are decrypted; syncTree waits for it.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  // A failed close is reported, since written bytes may not have reached the file.
  if (::close(fd) != 0) return damaged(SysError("close", path, errno));
  return Ok();
}

Result<> syncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
  if (fd < 0) return Unexpected(SysError("open", path, errno));
  int rc = ::fsync(fd);
  // errno is saved before close can change it.
  int err = errno;
  ::close(fd);
  if (rc != 0) return Unexpected(SysError("fsync", path, err));
  return Ok();
}

// Entries of `dir` by name, "." and ".." left out.
Result<std::vector<std::string>> listDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Unexpected(SysError("open", dir, errno));
  std::vector<std::string> out;
  // readdir answers null both at the end and on failure; resetting errno tells them apart.
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name != "." && name != "..") out.push_back(std::move(name));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return Unexpected(SysError("read", dir, err));
  // Sorting gives a fixed order whatever the file system's order.
  std::sort(out.begin(), out.end());
  return out;
}

// Flushes every file below `dir`, then every folder, deepest first, so that what was
// extracted survives a crash once this answers.
Result<> syncTree(const std::string& dir) {
  TW_ASSIGN_OR_RETURN(auto names, listDir(dir));
  for (const auto& name : names) {
    std::string path = dir + "/" + name;
    struct stat st{};
    // lstat does not follow links, so the walk stays inside dir.
    if (::lstat(path.c_str(), &st) != 0) return Unexpected(SysError("stat", path, errno));
    TW_TRY(S_ISDIR(st.st_mode) ? syncTree(path) : syncPath(path, 0));
  }
  return syncPath(dir, O_DIRECTORY);
}

// A rename that never replaces what is already at `to`.
Result<> moveNoReplace(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the rename fail with EEXIST when `to` exists.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return Unexpected(SysError("rename", from, errno));
  }
  return Ok();
}

// Prefix and suffix may not overlap; a name made of just the two, with nothing between, matches.
bool isKeyFileName(std::string_view name) {
  std::string_view prefix = kKeyFilePrefix, suffix = kKeyFileSuffix;
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// A folder that cannot be listed simply yields no key files.
std::vector<std::string> keyFilesIn(const std::string& folder) {
  std::vector<std::string> out;
  auto names = listDir(folder);
  if (!names) return out;
  for (const std::string& n : *names) {
    if (isKeyFileName(n)) out.push_back(folder + "/" + n);
  }
  return out;
}

}  // namespace

namespace {

// Reads the entry's bytes to their end without keeping them; answers their count.
Result<int64_t> skipEntry(TarReader& tar) {
  // Counts the bytes actually read, not the size the entry's header claims.
  int64_t n = 0;
  for (;;) {
    auto data = tar.Data(kReadChunk);
    if (!data) return Unexpected(Errorf("%w: %v", Error(ErrWrongPassphrase), data.error()));
    if (data->empty()) return n;
    n += static_cast<int64_t>(data->size());
  }
}

// ExtractWith, or with `onlyDatabase` a check that writes out nothing but the database:
// every entry is still read, authenticated and held to the same rules.
Result<Manifest> extract(ByteReader& in, const std::string& staging, const std::vector<const Identity*>& identities,
                         bool onlyDatabase, Contents* contents) {
  // No matching identity means a wrong passphrase; any other failure to open means the input is no
  // backup.
  auto opened = Decrypt(in, identities);
  if (!opened) {
    if (Is(opened.error(), ErrNoIdentityMatch)) return Unexpected(ErrWrongPassphrase);
    return Unexpected(Errorf("%w (%v)", Error(ErrNotBackup), opened.error()));
  }
  // Decrypting runs on a second thread, ahead of the writes.
  ReadAhead ahead(**opened, kReadChunk, kReadAheadPieces);
  // Declared after `ahead`, so it is destroyed while its reader still exists.
  TarReader tar(ahead);
  auto damaged = [](const Error& e) { return Unexpected(Errorf("%w: %v", Error(ErrWrongPassphrase), e)); };
  if (auto o = tar.Open(); !o) return damaged(o.error());

  auto first = tar.Next();
  if (!first) return damaged(first.error());
  // The first entry must be a regular file named manifest.json.
  if (!*first || entryName(*first) != "manifest.json" || archive_entry_filetype(*first) != AE_IFREG) {
    return Unexpected(ErrNotBackup);
  }
  std::string json;
  // Reading stops once past the cap, so at most one chunk beyond 1 MiB is held before the manifest
  // is refused.
  while (json.size() <= kMaxManifest) {
    auto data = tar.Data(kReadChunk);
    if (!data) return damaged(data.error());
    if (data->empty()) break;
    json += *data;
  }
  if (json.size() > kMaxManifest) return Unexpected(ErrNotBackup);
  auto manifest = ParseManifest(json);
  if (!manifest) return Unexpected(ErrNotBackup);
  // The format must match exactly, not merely be older.
  if (manifest->Format != kManifestFormat) {
    return Unexpected(Errorf("backup format %d is newer than this program understands (%d); update it first",
                             manifest->Format, kManifestFormat));
  }

  // When only checking, nothing but node.db is created, so O_EXCL cannot catch repeated names;
  // seen catches them and reports the same EEXIST error extraction would give.
  std::set<std::string> seen;
  for (;;) {
    auto next = tar.Next();
    if (!next) return damaged(next.error());
    if (!*next) break;
    archive_entry* e = *next;
    std::string name = entryName(e);
    TW_ASSIGN_OR_RETURN(std::string path, safeJoin(staging, name));
    // Only regular files are restored; hard links and every other type refuse the backup.
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) != nullptr) {
      return Unexpected(Errorf("%w: unexpected entry type for %q", Error(ErrNotBackup), name));
    }
    // The cleaned name relative to staging, such as "node.db" or "a/c".
    std::string clean = path.substr(staging.size() + 1);
    if (onlyDatabase && !seen.insert(clean).second) {
      return Unexpected(SysError("create", path, EEXIST));
    }
    if (!onlyDatabase || clean == "node.db") {
      TW_TRY(extractEntry(tar, path));
      // Only Verify passes contents; there node.db is counted by its header size and the other
      // entries by the bytes skipped.
      if (contents) contents->Bytes += archive_entry_size(e);
    } else {
      TW_ASSIGN_OR_RETURN(int64_t n, skipEntry(tar));
      if (contents) contents->Bytes += n;
    }
    if (contents) contents->Files++;
  }
  // Reads past the tar end marker, so a file cut short or altered after it still fails.
  if (auto d = tar.Drain(); !d) return damaged(d.error());
  TW_TRY(checkDatabase(staging + "/node.db"));
  // Only a full extraction flushes; Verify's scratch copy is not meant to last.
  if (!onlyDatabase) TW_TRY(syncTree(staging), "backup: flush restored files: %w");
  return std::move(*manifest);
}

}  // namespace

Result<Manifest> ExtractWith(ByteReader& in, const std::string& staging,
                             const std::vector<const Identity*>& identities) {
  return extract(in, staging, identities, false, nullptr);
}

Result<Manifest> Verify(ByteReader& in, const std::string& scratch, const std::vector<const Identity*>& identities,
                        Contents& contents) {
  return extract(in, scratch, identities, true, &contents);
}

Result<> Install(const std::string& dataDir, const std::string& staging, std::string& setAside) {
  // mkdir fails if a folder of that name exists, for example from a second restore within the same
  // second.
  std::string name = kSetAsidePrefix + LocalTimeText(Now(), "%Y%m%d-%H%M%S");
  std::string aside = dataDir + "/" + name;
  if (::mkdir(aside.c_str(), 0700) != 0) return Unexpected(SysError("mkdir", aside, errno));
  // Set as soon as the folder exists, so the caller learns where files went even when a later move
  // fails.
  setAside = aside;

  TW_ASSIGN_OR_RETURN(auto old, listDir(dataDir));
  for (const std::string& n : old) {
    // The lock, the new folder, earlier set-aside folders and "backup-" files stay where they are.
    if (n == "node.lock" || n == name || n.starts_with(kSetAsidePrefix) || n.starts_with("backup-")) continue;
    TW_TRY(moveNoReplace(dataDir + "/" + n, aside + "/" + n), "move %s aside: %w", n);
  }
  TW_ASSIGN_OR_RETURN(auto restored, listDir(staging));
  for (const std::string& n : restored) {
    // What stayed (the lock, earlier set-aside folders, "backup-" files) is never replaced.
    TW_TRY(moveNoReplace(staging + "/" + n, dataDir + "/" + n), "put %s in place: %w", n);
  }
  // The moves survive a crash only once both folders are on disk.
  TW_TRY(syncPath(aside, O_DIRECTORY), "flush %s: %w", name);
  // Flushing the data directory makes the renames into it last.
  TW_TRY(syncPath(dataDir, O_DIRECTORY), "flush the data directory: %w");
  std::string uploads = dataDir + "/uploads";
  struct stat st{};
  // When the restore brought an uploads folder, its path is persisted as the local storage path.
  if (::stat(uploads.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    TW_TRY(config::WritePersistedLocalStoragePath(dataDir, uploads));
  }
  return Ok();
}

Result<X25519Identity> UnwrapKeyFile(const std::string& path, const std::string& passphrase) {
  if (passphrase.empty()) return Unexpected(Error::New("passphrase can't be empty"));
  TW_ASSIGN_OR_RETURN(auto file, FileReader::Open(path));
  // The key file is sealed with the passphrase through scrypt, up to the maximum work factor.
  ScryptIdentity byPassphrase(passphrase, kScryptMaxWorkFactor);
  TW_ASSIGN_OR_RETURN(auto r, Decrypt(*file, {&byPassphrase}));
  std::string text;
  // At most kMaxKeyFilePayload bytes are read, and whatever follows is left unread.
  while (text.size() < kMaxKeyFilePayload) {
    TW_ASSIGN_OR_RETURN(std::string piece, r->Read(kMaxKeyFilePayload - text.size()));
    if (piece.empty()) break;
    text += piece;
  }
  // Surrounding whitespace, such as a final newline, is trimmed before parsing.
  return X25519Identity::Parse(utf8::TrimSpace(text));
}

std::vector<std::unique_ptr<Identity>> IdentitiesFor(const std::string& passphrase,
                                                     const std::vector<std::string>& folders) {
  std::vector<std::unique_ptr<Identity>> out;
  // The passphrase identity comes first when there is a passphrase.
  if (!passphrase.empty()) out.push_back(std::make_unique<ScryptIdentity>(passphrase, kScryptMaxWorkFactor));
  std::set<std::string> seen;
  for (const std::string& folder : folders) {
    for (const std::string& path : keyFilesIn(folder)) {
      // A folder listed twice does not unwrap the same key file again.
      if (!seen.insert(path).second) continue;
      // Key files that fail to open or unwrap are skipped without an error.
      if (auto id = UnwrapKeyFile(path, passphrase)) out.push_back(std::make_unique<X25519Identity>(std::move(*id)));
    }
  }
  return out;
}

bool HasKeyFiles(const std::string& folder) { return !keyFilesIn(folder).empty(); }

// Consumes up to kHeaderPeek bytes of `in` and looks for an X25519 recipient line in the age
// header; a read error ends the search.
bool SealedToKey(ByteReader& in) {
  std::string head;
  while (head.size() < kHeaderPeek) {
    auto piece = in.Read(kHeaderPeek - head.size());
    if (!piece || piece->empty()) break;
    head += *piece;
  }
  return head.find("\n-> X25519 ") != std::string::npos;
}

Result<std::unique_ptr<FileReader>> FileReader::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(SysError("open", path, errno));
  return std::unique_ptr<FileReader>(new FileReader(path, fd));
}

FileReader::~FileReader() { ::close(fd_); }

// Makes one read, so the answer may be shorter than max, and it is empty at the end of the file.
Result<std::string> FileReader::Read(size_t max) {
  std::string out;
  int err = 0;
  // The buffer is read into as it is; filling it with zeros first would only cost time.
  out.resize_and_overwrite(max, [&](char* buf, size_t size) -> size_t {
    for (;;) {
      ssize_t n = ::read(fd_, buf, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      // On failure the string shrinks to empty and err carries the cause out of the lambda.
      return n < 0 ? 0 : static_cast<size_t>(n);
    }
  });
  if (err != 0) return Unexpected(SysError("read", path_, err));
  return out;
}

}  // namespace tw::backup
