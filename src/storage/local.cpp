/*
 * Stores files in a folder on local disk, sharded by each key's first two characters, and supports
 * moving that folder and sweeping leftovers. Save writes to a hidden file, syncs it, renames it
 * into place and syncs the folder, so a key holds either the old file or the whole new one. Two
 * shared mutexes coordinate the work: mu_ guards only the folder path, while writes_ is shared by
 * Save and Delete and taken exclusively by Migrate and Sweep, so the folder cannot change or be
 * swept under a write. Migrate copies every file, syncs the new folders, switches the path under
 * mu_ and only then removes the old folder.
 */
#include "storage/local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "base/file.hpp"
#include "base/random.hpp"
#include "storage/paths.hpp"

namespace tw::storage {
namespace {

// Reads and writes move in pieces of at most 256 KiB, so memory use does not grow with file size.
constexpr size_t kChunk = 256 * 1024;

// Owns one file descriptor and closes it on destruction; it can only be moved, and move assignment
// is deleted, so an owned descriptor is never overwritten.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the failure of close itself (a delayed write error).
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// Streams a file from an open descriptor: each Read returns at most min(max, kChunk) bytes, and an
// empty string at end of file.
class FileSource final : public ByteSource {
 public:
  FileSource(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Result<std::string> Read(size_t max) override {
    std::string buf(std::min(max, kChunk), '\0');
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n >= 0) {
        buf.resize(static_cast<size_t>(n));
        return buf;
      }
      // A read interrupted by a signal is retried; any other failure is reported together with the
      // path.
      if (errno != EINTR) return Unexpected(SysError("read", path_, errno));
    }
  }

 private:
  Fd fd_;
  std::string path_;
};

// Loops because write may store fewer bytes than asked: it advances past what was written and
// retries on EINTR.
Result<> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(SysError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Copies the whole source into `fd`, checking the context between chunks.
Result<int64_t> pump(const Context& ctx, ByteSource& src, int fd, const std::string& path) {
  int64_t total = 0;
  for (;;) {
    // The check comes before every read, so an already cancelled context fails before any byte is
    // written.
    TW_TRY(ctx.Err());
    TW_ASSIGN_OR_RETURN(std::string chunk, src.Read(kChunk));
    // An empty chunk marks the end of the source; the total counts only bytes actually written.
    if (chunk.empty()) return total;
    TW_TRY(writeAll(fd, chunk, path));
    total += static_cast<int64_t>(chunk.size());
  }
}

// Flushes and closes; either failing means the bytes may not be on disk.
Result<> finish(Fd& fd, const std::string& path) {
  // fsync runs before close, so a deferred write error surfaces before the file is treated as
  // done.
  if (::fsync(fd.get()) != 0) return Unexpected(SysError("sync", path, errno));
  if (fd.Close() != 0) return Unexpected(SysError("close", path, errno));
  return Ok();
}

// Syncs a folder so new names and renames in it reach the disk; failures to open or sync it are
// not reported.
void syncDir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Everything before the last slash, e.g. "/s/ab/abc" gives "/s/ab"; the paths built in this file
// always contain a slash.
std::string dirOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// Calls fn(relative path) for every entry below `root` that is not a folder. Symbolic
// links are not followed; entries removed while the walk runs are passed over.
Result<> walkFiles(const std::string& root, const std::string& rel,
                   const std::function<Result<>(const std::string&, const struct stat&)>& fn) {
  // An empty rel means the root itself.
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // A subfolder that vanished during the walk is skipped, but a missing root is an error, which
    // Size turns into 0 when the root is truly absent.
    if (errno == ENOENT && !rel.empty()) return Ok();
    return Unexpected(SysError("open", dir, errno));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  for (;;) {
    // errno is cleared first because readdir returns null both at the end and on failure, and only
    // a set errno tells the two apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return Unexpected(SysError("readdir", dir, errno));
      return Ok();
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string childRel = rel.empty() ? name : rel + "/" + name;
    std::string child = root + "/" + childRel;
    struct stat st;
    // lstat, not stat, so a symbolic link is reported as a link and never followed into another
    // tree.
    if (::lstat(child.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return Unexpected(SysError("lstat", child, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      TW_TRY(walkFiles(root, childRel, fn));
    } else {
      TW_TRY(fn(childRel, st));
    }
  }
}

// Copies one file through the same chunked pump as Save and syncs the copy; the target is created
// or truncated with mode 0666, subject to the umask.
Result<> copyFile(const Context& ctx, const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Unexpected(SysError("open", from, errno));
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return Unexpected(SysError("open", to, errno));
  FileSource src(std::move(in), from);
  TW_TRY(pump(ctx, src, out.get(), to));
  return finish(out, to);
}

// Removes a file or a whole tree; std::filesystem::remove_all treats a path that does not exist as
// nothing to do.
Result<> removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Unexpected(Errorf("remove %s: %s", path, ec.message()));
  return Ok();
}

// Empties a folder but keeps the folder itself, so a destination that already existed, such as a
// mount point, survives a failed move.
Result<> removeContents(const std::string& dir) {
  std::error_code ec;
  // The error_code overloads keep iteration from throwing; the loop stops at the first iteration
  // error, which is then reported.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    TW_TRY(removeAll(it->path().string()));
  }
  if (ec) return Unexpected(Errorf("read %s: %s", dir, ec.message()));
  return Ok();
}

// The names in a folder given by descriptor (the descriptor stays open and owned by the
// caller). Listed whole before anything is removed, so removal cannot disturb the listing.
Result<std::vector<std::string>> namesIn(int dirfd, const std::string& path) {
  // Works on a duplicate because closedir closes the descriptor it is given, and the caller keeps
  // the original.
  int fd = ::dup(dirfd);
  if (fd < 0) return Unexpected(SysError("dup", path, errno));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int err = errno;
    ::close(fd);
    return Unexpected(SysError("open", path, err));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  ::rewinddir(d);
  std::vector<std::string> out;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return Unexpected(SysError("readdir", path, errno));
      return out;
    }
    std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
}

// Two lowercase hex digits, the folder names that keys of either generated form produce.
bool isShardName(std::string_view name) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return name.size() == 2 && hex(name[0]) && hex(name[1]);
}

// The key of a save's hidden file ".<key>.<12 hex digits>.tmp", or "" for any other name.
std::string_view unfinishedKey(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr size_t kNonce = 12;
  // 19 is the shortest possible name: the dot, a one-character key, the separating dot, 12 nonce
  // digits and ".tmp".
  if (name.size() < 1 + 1 + 1 + kNonce + kSuffix.size() || name[0] != '.' || !name.ends_with(kSuffix)) return "";
  name.remove_suffix(kSuffix.size());
  std::string_view nonce = name.substr(name.size() - kNonce);
  if (!std::all_of(nonce.begin(), nonce.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return "";
  }
  name.remove_suffix(kNonce);
  if (name.back() != '.') return "";
  // Drops the leading dot and the dot before the nonce, e.g. ".ab.00112233aabb.tmp" yields "ab".
  return name.substr(1, name.size() - 2);
}

// Builds an error that wraps ErrUnusableDestination through %w and puts dest into the message.
Error unusable(const char* format, const std::string& dest) {
  return Errorf(format, Error(ErrUnusableDestination), dest);
}

// Refuses a destination that would lose or mix files; nil when `dest` may take the move.
Result<> checkDestination(const std::string& current, const std::string& dest) {
  if (dest.empty() || dest[0] != '/') return Unexpected(unusable("%w: %s is not an absolute path", dest));
  // NUL is checked before any system call, because the system would read the path only up to the
  // NUL byte.
  if (dest.find('\0') != std::string::npos) return Unexpected(unusable("%w: %s contains a NUL byte", dest));
  // Both paths are resolved through symbolic links first, so a link to the current folder counts
  // as the same place and a path through that link counts as inside it.
  std::string cur = ResolvePath(current), dst = ResolvePath(dest);
  if (cur == dst) return Unexpected(unusable("%w: %s is already the current storage location", dest));
  if (Within(dst, cur)) return Unexpected(unusable("%w: %s is inside the current storage location", dest));
  if (Within(cur, dst)) return Unexpected(unusable("%w: %s contains the current storage location", dest));
  DIR* d = ::opendir(dest.c_str());
  // ENOENT means a new folder, which is accepted; a folder that exists but cannot be read is
  // refused; other failures are let through here and left to the later MakeDirs.
  if (!d) {
    int err = errno;
    struct stat st;
    if (err != ENOENT && ::stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return Unexpected(
          Errorf("%w: can't read %s: %v", Error(ErrUnusableDestination), dest, SysError("open", dest, err)));
    }
    return Ok();
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  // Any entry besides . and .. makes the folder non-empty.
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      return Unexpected(unusable("%w: %s is not empty — pick a new or empty folder", dest));
    }
  }
  return Ok();
}

}  // namespace

Result<std::unique_ptr<LocalBackend>> NewLocalBackend(const std::string& dir) {
  TW_TRY(MakeDirs(dir, 0755), "storage: create base dir: %w");
  return std::make_unique<LocalBackend>(dir);
}

std::string LocalBackend::BaseDir() const {
  ReaderLock lock(mu_);
  return baseDir_;
}

// E.g. key "abc" under "/s" gives "/s/ab/abc", while key "a" gives "/s/a" with no subfolder.
std::string LocalBackend::pathFor(const std::string& base, const std::string& key) const {
  if (key.size() < 2) return base + "/" + key;
  return base + "/" + key.substr(0, 2) + "/" + key;
}

Result<int64_t> LocalBackend::Save(const Context& ctx, const std::string& key, ByteSource& src) {
  TW_TRY(CheckKey(key));
  // Shared with other saves and deletes but exclusive against Migrate and Sweep, so the path
  // computed next stays valid until the rename.
  ReaderLock writing(writes_);
  // The folder cannot change while `writes_` is held.
  std::string path = pathFor(BaseDir(), key);
  std::string dir = dirOf(path);
  TW_TRY(MakeDirs(dir, 0755));
  // Six random bytes give the 12 hex digits unfinishedKey expects, so concurrent saves of one key
  // use different hidden files.
  TW_ASSIGN_OR_RETURN(std::string nonce, RandomBytes(6));
  std::string tmp = dir + "/." + key + "." + HexEncode(nonce) + ".tmp";
  // O_EXCL refuses an existing file, so a repeated nonce fails instead of two saves sharing one
  // hidden file.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return Unexpected(SysError("open", tmp, errno));
  auto written = pump(ctx, src, fd.get(), tmp);
  // finish runs only after a full copy; when the copy fails, done stays Ok and the copy's own
  // error is reported.
  Result<> done = written ? finish(fd, tmp) : Ok();
  // rename replaces any earlier file under the key in one step, so a reader opens either the old
  // file or the new one.
  if (written && done && ::rename(tmp.c_str(), path.c_str()) != 0) {
    done = Unexpected(SysError("rename", path, errno));
  }
  if (!written || !done) {
    ::unlink(tmp.c_str());
    return Unexpected(written ? done.error() : written.error());
  }
  // The folder is synced so that the rename itself survives a crash.
  syncDir(dir);
  return *written;
}

Result<std::unique_ptr<ByteSource>> LocalBackend::Open(const Context&, const std::string& key) {
  TW_TRY(CheckKey(key));
  // Resolving and opening under `mu_` means a move's switch cannot fall between the two:
  // the file is opened either in the old folder (and stays readable after its removal)
  // or in the new one.
  ReaderLock lock(mu_);
  std::string path = pathFor(baseDir_, key);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing file fails here, before any byte is read, as the Backend contract requires.
  if (fd.get() < 0) return Unexpected(SysError("open", path, errno));
  return std::make_unique<FileSource>(std::move(fd), path);
}

Result<> LocalBackend::Delete(const Context&, const std::string& key) {
  TW_TRY(CheckKey(key));
  // Shares writes_ with Save, so a deletion cannot run during a move or a sweep.
  ReaderLock writing(writes_);
  std::string path = pathFor(BaseDir(), key);
  // A missing file counts as deleted; the shard folder is left in place even when it becomes
  // empty.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Unexpected(SysError("remove", path, errno));
  return Ok();
}

// Counts every non-folder entry, including the hidden files of saves in progress; a symbolic link
// counts with its own size.
Result<int64_t> LocalBackend::Size() const {
  std::string base = BaseDir();
  int64_t total = 0;
  auto walked = walkFiles(base, "", [&total](const std::string&, const struct stat& st) {
    total += st.st_size;
    return Ok();
  });
  if (!walked) {
    // A walk error is turned into 0 only when the root itself is gone; any other failure is
    // returned.
    if (Is(walked.error(), ErrNotExist)) {
      struct stat st;
      if (::lstat(base.c_str(), &st) != 0) return 0;
    }
    return Unexpected(walked.error());
  }
  return total;
}

Result<LocalBackend::SweepReport> LocalBackend::Sweep(const Context& ctx, const SweepOptions& opts) {
  // Exclusive, so no save creates or renames a hidden file while files are judged and removed.
  WriterLock sweeping(writes_);
  const std::string base = BaseDir();
  // Shards and files are then reached through descriptors with openat, fstatat and unlinkat, so
  // names resolve against the folder actually opened.
  Fd root(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return Unexpected(SysError("open", base, errno));
  SweepReport report;
  TW_ASSIGN_OR_RETURN(std::vector<std::string> shards, namesIn(root.get(), base));
  for (const std::string& shardName : shards) {
    if (!isShardName(shardName)) continue;
    const std::string shardPath = base + "/" + shardName;
    // O_NOFOLLOW: a link standing in for a subfolder leads out of the store.
    Fd shard(::openat(root.get(), shardName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (shard.get() < 0) {
      // A shard that vanished, is not a folder, or is a symbolic link (ELOOP under O_NOFOLLOW) is
      // skipped.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;
      return Unexpected(SysError("open", shardPath, errno));
    }
    TW_ASSIGN_OR_RETURN(std::vector<std::string> files, namesIn(shard.get(), shardPath));
    for (const std::string& file : files) {
      // Cancellation is checked once per file; files removed before it stay removed.
      TW_TRY(ctx.Err());
      std::string_view unfinished = unfinishedKey(file);
      // A hidden file is judged by the key inside its name, e.g. ".<uuid>.00112233aabb.tmp" by
      // that UUID.
      std::string_view key = unfinished.empty() ? std::string_view(file) : unfinished;
      // The key must also begin with its shard's name, so a generated key filed under another
      // shard is left alone.
      if (!IsGeneratedKey(key) || !key.starts_with(shardName)) continue;
      // Named files are the bulk of a store: they are passed over without a look at the disk.
      if (unfinished.empty() && (!opts.referenced || opts.referenced(file))) continue;
      struct stat st;
      // AT_SYMLINK_NOFOLLOW examines a link itself, so a link is judged not regular and kept.
      if (::fstatat(shard.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return Unexpected(SysError("lstat", shardPath + "/" + file, errno));
      }
      if (!S_ISREG(st.st_mode)) continue;
      if (!unfinished.empty()) {
        // The modification time is built from its seconds and nanoseconds on the system clock so
        // it can be compared with the cutoff.
        auto written =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // A hidden file written at or after the cutoff may belong to a save still running, so it
        // is kept.
        if (written >= opts.unfinishedBefore) continue;
      } else if (!opts.removeUnreferenced) {
        // Counted only after the regular-file check, so an unreferenced symbolic link is neither
        // removed nor counted.
        ++report.unreferencedKept;
        continue;
      }
      if (::unlinkat(shard.get(), file.c_str(), 0) != 0) {
        // A file that disappeared since the listing is passed over without being counted.
        if (errno == ENOENT) continue;
        return Unexpected(SysError("remove", shardPath + "/" + file, errno));
      }
      ++report.removed;
      // The size comes from the fstatat taken just before the removal.
      report.removedBytes += st.st_size;
    }
  }
  return report;
}

Result<> LocalBackend::Migrate(const Context& ctx, const std::string& dest) {
  // Held for the whole move: saves and deletes wait, so every saved file is copied and none lands
  // in the old folder after the switch, while reads go on under mu_.
  WriterLock moving(writes_);
  const std::string current = BaseDir();
  // The same text means no move; checkDestination then refuses other spellings that resolve to the
  // same place.
  if (dest == current) return Ok();
  TW_TRY(checkDestination(current, dest));

  struct stat st;
  // Records whether dest existed, which decides on failure between emptying it and removing it.
  bool existed = ::stat(dest.c_str(), &st) == 0;
  TW_TRY(MakeDirs(dest, 0755), "storage: create destination: %w");

  // Starts with dest so the destination folder itself is synced even when it only gains
  // subfolders.
  std::set<std::string> folders = {dest};
  auto copied = walkFiles(current, "", [&](const std::string& rel, const struct stat&) -> Result<> {
    // Checked once per file, so a cancelled context stops the copy at the next file.
    TW_TRY(ctx.Err());
    std::string target = dest + "/" + rel;
    folders.insert(dirOf(target));
    TW_TRY(MakeDirs(dirOf(target), 0755));
    return copyFile(ctx, current + "/" + rel, target);
  });
  if (!copied) {
    // A destination that existed is emptied but kept; one made by this move is removed.
    Result<> cleaned = existed ? removeContents(dest) : removeAll(dest);
    if (!cleaned) {
      return Unexpected(
          Errorf("copy to new location failed (%w), and cleaning up the partial copy at %s also failed: %v — remove it "
                 "by hand",
                 copied.error(), dest, cleaned.error()));
    }
    return Unexpected(Errorf("storage: copy to new location: %w", copied.error()));
  }
  // The copies' names must be on disk too before the originals go.
  for (const std::string& folder : folders) syncDir(folder);

  {
    // The switch happens under mu_, so an Open resolves either the old folder or the new one,
    // never a half-changed path.
    WriterLock lock(mu_);
    baseDir_ = dest;
  }
  (void)removeAll(current);
  // Reaching here means the new folder is in use, whatever became of the old one.
  return Ok();
}

}  // namespace tw::storage
