/*
 * Builds the encrypted backup archive. WriteTo snapshots the database into a temporary folder,
 * opens an age writer on the sink and a TarWriter over it, then adds entries in order: the
 * manifest, the snapshot, each regular file that walk finds in the data directory outside the
 * names SkippedInDataDir matches, keys kept elsewhere, and the attachment store. TarWriter is the
 * only path to the age writer: libarchive calls onWrite, which forwards to AgeWriter::Write and
 * refuses everything after the first failure. The manifest helpers write and read the archive's
 * first entry, and the time helpers format file names.
 */
#include "backup/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "backup/age_scrypt.hpp"
#include "base/encoding.hpp"
#include "base/file.hpp"
#include "base/utf8.hpp"
#include "db/db.hpp"

namespace tw::backup {
namespace {

// Read size per call in AddFile; a 200000-byte file takes four reads: three of 65536 bytes and one
// of 3392.
constexpr size_t kCopyChunk = 64 * 1024;

// A tar stream written through libarchive into an age writer. After the first failure
// nothing more reaches the age writer, not even what libarchive writes while it is freed.
class TarWriter {
 public:
  explicit TarWriter(AgeWriter& age) : age_(age), a_(archive_write_new()) {}
  ~TarWriter() {
    // Set before freeing because archive_write_free may still flush through onWrite; with the flag
    // set those writes are refused, so nothing reaches the age writer once this object goes,
    // including after an error mid-archive.
    stopped_ = true;
    archive_write_free(a_);
  }
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;

  Result<> Open() {
    // The TarWriter itself is passed as client data, which libarchive hands back to onWrite; no
    // open or close callbacks are used.
    if (archive_write_set_format_pax_restricted(a_) != ARCHIVE_OK ||
        archive_write_open(a_, this, nullptr, &TarWriter::onWrite, nullptr) != ARCHIVE_OK) {
      return Unexpected(fail("open"));
    }
    return Ok();
  }

  // One entry of `bytes`, mode 0600, dated now.
  Result<> AddBytes(const std::string& name, std::string_view bytes) {
    struct timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    TW_TRY(header(name, 0600, static_cast<int64_t>(bytes.size()), now.tv_sec));
    return data(bytes);
  }

  // The regular file at `path` as `name`, with its permission bits and modification
  // time; exactly the size it had when opened is copied. Answers that size.
  Result<int64_t> AddFile(const std::string& path, const std::string& name) {
    // O_NOFOLLOW makes the open fail if the path has become a symbolic link since the directory
    // was read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Unexpected(SysError("open", path, errno));
    // Closes the descriptor on every return below.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    // fstat on the open descriptor rather than the path, so type, size and mode describe the file
    // actually read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return Unexpected(SysError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return Unexpected(Errorf("%s is not a regular file", path));
    TW_TRY(header(name, st.st_mode & 0777, st.st_size, st.st_mtim.tv_sec));
    std::string buf(kCopyChunk, '\0');
    // Only st_size bytes are read: anything the file gains after the open is left out, since the
    // header has already fixed the entry's size.
    int64_t left = st.st_size;
    while (left > 0) {
      ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(left, kCopyChunk)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Unexpected(SysError("read", path, errno));
      // The entry's size is written already; padding it out would pass for the file.
      if (n == 0) return Unexpected(Errorf("%s shrank while it was being read", path));
      TW_TRY(data(std::string_view(buf.data(), static_cast<size_t>(n))));
      left -= n;
    }
    return static_cast<int64_t>(st.st_size);
  }

  // Writes the end-of-archive marker.
  Result<> Close() {
    if (archive_write_close(a_) != ARCHIVE_OK) return Unexpected(fail("close"));
    return Ok();
  }

 private:
  // Returning -1 makes libarchive fail the current call; sinkError_ keeps the output's own error,
  // so fail() can report it in place of libarchive's message.
  static la_ssize_t onWrite(struct archive*, void* self, const void* buf, size_t n) {
    auto* t = static_cast<TarWriter*>(self);
    if (t->stopped_) return -1;
    if (auto w = t->age_.Write(std::string_view(static_cast<const char*>(buf), n)); !w) {
      t->sinkError_ = w.error();
      t->stopped_ = true;
      return -1;
    }
    return static_cast<la_ssize_t>(n);
  }

  Result<> header(const std::string& name, unsigned mode, int64_t size, time_t mtime) {
    // The entry is needed only for the header call and is freed on every path when e goes out of
    // scope.
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    archive_entry_update_pathname_utf8(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), mode);
    archive_entry_set_size(e.get(), size);
    archive_entry_set_mtime(e.get(), mtime, 0);
    if (archive_write_header(a_, e.get()) != ARCHIVE_OK) return Unexpected(fail("write header of " + name));
    return Ok();
  }

  Result<> data(std::string_view bytes) {
    while (!bytes.empty()) {
      // archive_write_data may accept fewer bytes than offered, so the loop continues with the
      // rest; zero or less counts as failure, so the loop cannot spin.
      la_ssize_t n = archive_write_data(a_, bytes.data(), bytes.size());
      if (n <= 0) return Unexpected(fail("write"));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
  }

  // The failure of the output if that is what stopped libarchive, else its own message.
  Error fail(const std::string& what) {
    // Any failure marks the writer stopped, so later onWrite calls are refused too.
    stopped_ = true;
    if (sinkError_) return *sinkError_;
    const char* msg = archive_error_string(a_);
    return Errorf("tar: %s: %s", what, msg ? msg : "failed");
  }

  AgeWriter& age_;
  struct archive* a_;
  bool stopped_ = false;
  std::optional<Error> sinkError_;
};

struct DirEntry {
  std::string name;
  struct stat st{};
};

// The entries of `dir` sorted by name, each lstat'ed (links are not followed).
Result<std::vector<DirEntry>> readDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Unexpected(SysError("open", dir, errno));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  std::vector<DirEntry> out;
  // Cleared before each readdir because a null return means either the end or an error, and only
  // errno tells them apart.
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e{.name = name};
    // lstat shows a symbolic link as a link, so walk treats it as neither folder nor regular file
    // and leaves it out.
    if (::lstat((dir + "/" + name).c_str(), &e.st) != 0) return Unexpected(SysError("lstat", dir + "/" + name, errno));
    out.push_back(std::move(e));
    errno = 0;
  }
  if (errno != 0) return Unexpected(SysError("read", dir, errno));
  // Sorted so the archive order is the same on every run, whatever order the file system lists.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

using FileFn = std::function<Result<>(const std::string& path, const std::string& rel)>;
using SkipFn = std::function<bool(const std::string& rel)>;

// Calls `onFile` for every regular file below `dir` in walk order (names sorted within
// each folder), with its path relative to the walk's root. Checks `ctx` at every entry.
Result<> walk(const Context& ctx, const std::string& dir, const std::string& rel, const SkipFn& skip,
              const FileFn& onFile) {
  TW_ASSIGN_OR_RETURN(auto entries, readDir(dir));
  for (const DirEntry& e : entries) {
    // Checked before each entry, so a cancelled context stops the walk mid-folder; its error
    // passes unchanged up through the recursion.
    TW_TRY(ctx.Err());
    // A top-level entry's relative path is just its name, so skip sees "node.db" and not
    // "/node.db".
    std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    if (skip && skip(childRel)) continue;
    std::string path = dir + "/" + e.name;
    if (S_ISDIR(e.st.st_mode)) {
      TW_TRY(walk(ctx, path, childRel, skip, onFile));
    } else if (S_ISREG(e.st.st_mode)) {
      TW_TRY(onFile(path, childRel));
    }
  }
  return Ok();
}

// A folder inside the data directory, removed with its content when this goes.
class TempFolder {
 public:
  static Result<std::unique_ptr<TempFolder>> In(const std::string& parent) {
    // The ".tw-backup-" prefix is one SkippedInDataDir matches, so the walk does not archive the
    // snapshot folder; mkdtemp fills in the X's in place.
    std::string pattern = parent + "/.tw-backup-XXXXXX";
    if (!::mkdtemp(pattern.data())) return Unexpected(SysError("mkdtemp", pattern, errno));
    return std::unique_ptr<TempFolder>(new TempFolder(std::move(pattern)));
  }
  ~TempFolder() {
    std::error_code ignored;
    // Errors are ignored, since a destructor cannot report them.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

bool exists(const std::string& path) {
  struct stat st{};
  // lstat: a symbolic link counts as present without being followed.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ManifestJSON(const Manifest& m) {
  // ordered_json keeps insertion order, so "format" is always the first member written.
  nlohmann::ordered_json j;
  j["format"] = m.Format;
  j["createdAt"] = FormatTime(m.CreatedAt);
  j["attachments"] = m.Attachments;
  j["files"] = m.Files;
  j["bytes"] = m.Bytes;
  if (!m.Note.empty()) j["note"] = m.Note;
  return j.dump(2);
}

Result<Manifest> ParseManifest(std::string_view json) {
  // The third argument turns a parse error into a discarded value instead of an exception.
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Unexpected(Error::New("manifest: not a JSON object"));
  Manifest m;
  // Starts at 0, not kManifestFormat, so a manifest without "format" reads as format 0.
  m.Format = 0;
  try {
    // get<> throws when a member has the wrong type, such as "files": "8"; the catch below turns
    // that into an error.
    if (auto it = j.find("format"); it != j.end()) m.Format = it->get<int>();
    if (auto it = j.find("createdAt"); it != j.end()) {
      TW_ASSIGN_OR_RETURN(m.CreatedAt, ParseTime(it->get<std::string>()), "manifest: createdAt: %w");
    }
    if (auto it = j.find("attachments"); it != j.end()) m.Attachments = it->get<bool>();
    if (auto it = j.find("files"); it != j.end()) m.Files = it->get<int64_t>();
    if (auto it = j.find("bytes"); it != j.end()) m.Bytes = it->get<int64_t>();
    if (auto it = j.find("note"); it != j.end()) m.Note = it->get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return Unexpected(Errorf("manifest: %s", e.what()));
  }
  return m;
}

std::string LocalTimeText(Time t, const char* format) {
  // Truncated to whole seconds before conversion.
  time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  struct tm local{};
  localtime_r(&secs, &local);
  char buf[64];
  // strftime answers 0 when the result does not fit in 64 bytes, which gives an empty string.
  size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

std::string DefaultFileName(Time now) { return "tarnwick-" + LocalTimeText(now, "%Y%m%d-%H%M") + ".twbackup"; }

bool SkippedInDataDir(std::string_view name) {
  // Matched against the first path component only: "node.db" and its "node.db-" companions are
  // replaced by the snapshot, "uploads" is archived from UploadsDir instead, and the ".tw-backup-"
  // prefix also covers temporary and verification folders.
  return name == "node.db" || name.starts_with("node.db-") || name == "node.lock" || name == "node.url" ||
         name == "node.log" || name == "jwt_secret" || name.starts_with("backup-") ||
         name.starts_with("before-restore-") || name.starts_with(".tw-backup-") || name == "uploads";
}

Result<Manifest> Write(const Context& ctx, const Sink& out, std::string_view passphrase, const Source& src) {
  // Counted in code points, so ten CJK characters pass and nine do not, whatever their byte
  // length.
  if (utf8::Count(passphrase) < kMinPassphraseChars) return Unexpected(ErrPassphraseTooShort);
  ScryptRecipient to(passphrase, kScryptWorkFactor);
  return WriteTo(ctx, out, to, src);
}

Result<Manifest> WriteTo(const Context& ctx, const Sink& out, const Recipient& to, const Source& src) {
  if (!src.DB) return Unexpected(Error::New("backup: no database"));
  // The folder sits in the data directory and is removed when temp goes out of scope, on every
  // return.
  TW_ASSIGN_OR_RETURN(auto temp, TempFolder::In(src.DataDir), "backup: temp dir: %w");
  std::string snapshot = temp->path() + "/node.db";
  // The target is bound as a parameter: VACUUM INTO takes any expression.
  TW_TRY(src.DB->Exec("VACUUM INTO ?1", snapshot), "backup: snapshot database: %w");

  // Encrypt is called only after the snapshot exists, so a failed snapshot leaves the sink
  // untouched.
  TW_ASSIGN_OR_RETURN(auto age, Encrypt(out, {&to}));
  // Declared after age, so it is destroyed first: its destructor stops output before libarchive's
  // final flush could reach an age writer that is about to be freed.
  TarWriter tar(*age);
  TW_TRY(tar.Open());

  Manifest m;
  m.CreatedAt = Now();
  m.Attachments = !src.UploadsDir.empty();
  if (!m.Attachments) m.Note = kS3Note;
  // Written before any counting, so the manifest in the archive always carries Files and Bytes of
  // 0.
  TW_TRY(tar.AddBytes("manifest.json", ManifestJSON(m)));

  auto count = [&m](int64_t size) {
    m.Files++;
    m.Bytes += size;
  };
  TW_ASSIGN_OR_RETURN(int64_t dbSize, tar.AddFile(snapshot, "node.db"));
  count(dbSize);

  bool haveEncryptionKey = false, haveDeviceKey = false;
  TW_TRY(walk(
             ctx, src.DataDir, "",
             [](const std::string& rel) {
               // For "spaces/one/node.log" first is "spaces", so only top-level names are matched;
               // for a top-level entry find gives npos and substr takes the whole name.
               std::string_view first = std::string_view(rel).substr(0, rel.find('/'));
               return SkippedInDataDir(first);
             },
             [&](const std::string& path, const std::string& rel) -> Result<> {
               TW_ASSIGN_OR_RETURN(int64_t size, tar.AddFile(path, rel));
               count(size);
               // Only exact top-level paths count, so "spaces/one/device_key" does not stop the
               // configured device key from being added.
               haveEncryptionKey |= rel == "encryption_key";
               haveDeviceKey |= rel == "device_key";
               return Ok();
             }),
         "backup: data directory: %w");

  // A key file already in the data directory wins; the configured key is added only when none was
  // found, as Base64 plus a newline.
  if (!haveEncryptionKey && !src.EncryptionKey.empty()) {
    std::string text = Base64Encode(src.EncryptionKey) + "\n";
    TW_TRY(tar.AddBytes("encryption_key", text));
    count(static_cast<int64_t>(text.size()));
  }
  // A configured device key path that does not exist is skipped without error.
  if (!haveDeviceKey && !src.DeviceKeyPath.empty() && exists(src.DeviceKeyPath)) {
    TW_ASSIGN_OR_RETURN(int64_t size, tar.AddFile(src.DeviceKeyPath, "device_key"));
    count(size);
  }
  if (!src.UploadsDir.empty() && exists(src.UploadsDir)) {
    TW_TRY(walk(ctx, src.UploadsDir, "", nullptr,
                [&](const std::string& path, const std::string& rel) -> Result<> {
                  // The "uploads/" prefix cannot clash with data-directory entries, because that
                  // walk skips a top-level "uploads".
                  TW_ASSIGN_OR_RETURN(int64_t size, tar.AddFile(path, "uploads/" + rel));
                  count(size);
                  return Ok();
                }),
           "backup: attachments: %w");
  }
  // The tar end marker is written through the age writer, so the age writer is closed only after
  // it.
  TW_TRY(tar.Close());
  TW_TRY(age->Close());
  return m;
}

}  // namespace tw::backup
