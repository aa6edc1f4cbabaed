#include "instance/instance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/file.hpp"
#include "base/mutex.hpp"
#include "base/utf8.hpp"

namespace tw::instance {
namespace {

struct Registry {
  Mutex mu;
  std::vector<std::unique_ptr<Lock>> held GUARDED_BY(mu);
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: locks live until the process ends
  return *r;
}

// One byte at offset 0, as an open-file-description lock: it belongs to the descriptor
// (so two Acquire calls in one process conflict) and dies with the process.
int setLock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl);
}

// The holder writes its pid into the lock file; a failure there leaves the pid unknown
// but the lock held.
void recordPid(int fd) {
  std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

// Whether process `pid` has the file `lockFile` open: a pid read from the file may be
// older than the lock (the holder writes it right after locking), and such a pid may by
// now belong to an unrelated process.
bool hasOpen(pid_t pid, const struct stat& lockFile) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    struct stat st;
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == lockFile.st_dev && st.st_ino == lockFile.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<Lock*> Acquire(const std::string& dataDir) {
  const std::string path = dataDir + "/node.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected(Errorf("open lock file: %w", SysError("open", path, errno)));
  if (setLock(fd, F_WRLCK) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES) return Unexpected(ErrAlreadyRunning);
    return Unexpected(Errorf("lock data directory: %w", SysError("lock", path, err)));
  }
  recordPid(fd);
  std::unique_ptr<Lock> lock(new Lock(dataDir, fd));
  Lock* out = lock.get();
  Registry& r = registry();
  MutexLock guard(r.mu);
  r.held.push_back(std::move(lock));
  return out;
}

Result<> Release(Lock* lock) {
  std::unique_ptr<Lock> owned;
  {
    Registry& r = registry();
    MutexLock guard(r.mu);
    auto it =
        std::find_if(r.held.begin(), r.held.end(), [lock](const std::unique_ptr<Lock>& l) { return l.get() == lock; });
    if (it == r.held.end()) return Unexpected(Error::New("instance: lock is not held"));
    owned = std::move(*it);
    r.held.erase(it);
  }
  (void)setLock(owned->fd_, F_UNLCK);
  if (::close(owned->fd_) != 0) {
    return Unexpected(SysError("close", owned->dataDir_ + "/node.lock", errno));
  }
  return Ok();
}

Result<> Lock::Announce(std::string_view url) const {
  return WriteFileAtomic(dataDir_ + "/node.url", std::string(url) + "\n", 0600);
}

std::optional<pid_t> Holder(const std::string& dataDir) {
  const std::string path = dataDir + "/node.lock";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  struct stat st = {};
  char buf[32];
  ssize_t n = -1;
  bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  if (held && ::fstat(fd, &st) == 0) n = ::pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  if (!held) return std::nullopt;
  pid_t pid = 0;
  if (n <= 0 || std::from_chars(buf, buf + n, pid).ec != std::errc() || pid <= 0 || !hasOpen(pid, st)) return 0;
  return pid;
}

std::string RunningAt(const std::string& dataDir) {
  Result<std::string> text = ReadWholeFile(dataDir + "/node.url");
  if (!text) return "";
  return std::string(utf8::TrimSpace(*text));
}

}  // namespace tw::instance
