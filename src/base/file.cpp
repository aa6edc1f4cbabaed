#include "base/file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tw {
namespace {

// Closes the descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Best effort: makes a rename in `dir` survive a crash.
void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Moves `from` to `to` unless `to` exists. Falls back to link() where the file system
// lacks RENAME_NOREPLACE.
Result<> renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Ok();
  }
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
    return Unexpected(SysError("rename", to, err));
  }
  if (::link(from.c_str(), to.c_str()) != 0) return Unexpected(SysError("link", to, errno));
  ::unlink(from.c_str());
  return Ok();
}

}  // namespace

Error SysError(std::string_view op, std::string_view path, int errnum) {
  std::string text = Sprintf("%s %s: %s", op, path, std::strerror(errnum));
  if (errnum == ENOENT) return Error::WithKind(ErrNotExist, std::move(text));
  if (errnum == EEXIST) return Error::WithKind(ErrExist, std::move(text));
  return Error::New(std::move(text));
}

std::string ParentDir(const std::string& path) { return parentOf(path); }

Result<std::string> ReadWholeFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Unexpected(SysError("open", path, errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(SysError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<> MakeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Unexpected(SysError("mkdir", path, ENOTDIR));
  }
  std::string parent = parentOf(path);
  if (parent != path && parent != "." && parent != "/") TW_TRY(MakeDirs(parent, mode));
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Unexpected(SysError("mkdir", path, err));
  }
  return Ok();
}

Result<> WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode, bool replace) {
  // Two processes creating the same file must not write into one temporary file, so the
  // create-only form uses a unique name.
  std::string tmp = replace ? path + ".tmp" : path + ".XXXXXX.tmp";
  int raw = replace ? ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)
                    : ::mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (raw < 0) return Unexpected(SysError("open", tmp, errno));
  Fd fd(raw);
  auto fail = [&tmp](std::string_view op, const std::string& name, int err) {
    ::unlink(tmp.c_str());
    return Unexpected(SysError(op, name, err));
  };
  // A leftover .tmp from an earlier crash keeps its old mode unless it is set here.
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod", tmp, errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", tmp, errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail("sync", tmp, errno);
  if (::close(fd.release()) != 0) return fail("close", tmp, errno);
  if (replace) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", path, errno);
  } else if (auto moved = renameNoReplace(tmp, path); !moved) {
    ::unlink(tmp.c_str());
    return moved;
  }
  syncDir(parentOf(path));
  return Ok();
}

}  // namespace tw
