/*
 * Mounts a size-limited tmpfs on an existing folder for a test's lifetime, keeps the strerror text
 * when mounting fails, and unmounts on destruction.
 */
#include "testing/tmpfs.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace tw::testing {

ScopedTmpfs::ScopedTmpfs(std::string dir, const std::string& size) : dir_(std::move(dir)) {
  std::string options = "size=" + size + ",mode=0755";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = std::string("mount tmpfs on ") + dir_ + ": " + std::strerror(errno);
  }
}

ScopedTmpfs::~ScopedTmpfs() {
  // MNT_DETACH detaches at once even while files on the mount are still open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace tw::testing
