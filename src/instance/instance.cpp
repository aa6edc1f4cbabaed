#include "instance/instance.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

std::string RunningAt(const std::string& dataDir) {
  Result<std::string> text = ReadWholeFile(dataDir + "/node.url");
  if (!text) return "";
  return std::string(utf8::TrimSpace(*text));
}

}  // namespace tw::instance
