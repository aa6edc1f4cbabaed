/*
 * Lexical and filesystem path helpers: CleanPath only rewrites text, ResolvePath follows symbolic
 * links as far as the path exists and appends the rest, Within compares absolute paths element by
 * element, and NearestExistingDir climbs with stat until it meets a folder, which FreeSpace then
 * measures with statvfs. elements returns views into its argument, so the string it splits must
 * outlive the vector it returns.
 */
#include "storage/paths.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/file.hpp"

namespace tw::storage {
namespace {

// Empty elements are skipped, so "//a//b/" gives {"a", "b"}, and both "" and "/" give none.
std::vector<std::string_view> elements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Only the first n parts are joined, which lets ResolvePath try ever shorter prefixes; a rooted
// empty join gives "/" and an unrooted one gives ".".
std::string join(bool rooted, const std::vector<std::string_view>& parts, size_t n) {
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Expects a cleaned path: "a" gives ".", "/a" gives "/", and "/a/b" gives "/a". "/" and "." are
// their own parents, which is what ends NearestExistingDir's climb.
std::string parentOf(const std::string& cleaned) {
  size_t slash = cleaned.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return cleaned.substr(0, slash);
}

std::string realPath(const std::string& path, bool* ok) {
  char buf[PATH_MAX];
  *ok = ::realpath(path.c_str(), buf) != nullptr;
  return *ok ? std::string(buf) : std::string();
}

}  // namespace

std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> out;
  for (std::string_view e : elements(path)) {
    if (e == ".") continue;
    // With nothing left to fold into, a relative path keeps the "..", so "../a/../.." becomes
    // "../..", while a rooted one drops it, so "/../a" becomes "/a".
    if (e == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(e);
      }
      continue;
    }
    out.push_back(e);
  }
  return join(rooted, out, out.size());
}

std::string ResolvePath(std::string_view path) {
  std::string cleaned = CleanPath(path);
  // Indexing is in range because CleanPath never returns an empty string.
  bool rooted = cleaned[0] == '/';
  std::vector<std::string_view> parts = cleaned == "." ? std::vector<std::string_view>{} : elements(cleaned);
  // Tries the longest prefix first, and n = 0 tries "/" or ".". For "/a/b/c" where only /a/b
  // exists, realpath of "/a/b" succeeds and "c" is appended to its result.
  for (size_t n = parts.size() + 1; n-- > 0;) {
    bool ok = false;
    std::string resolved = realPath(join(rooted, parts, n), &ok);
    if (!ok) continue;
    for (size_t i = n; i < parts.size(); ++i) {
      // When the prefix resolves to the root, this keeps "/" plus "c" from becoming "//c".
      if (resolved != "/") resolved += '/';
      resolved += parts[i];
    }
    return resolved;
  }
  return cleaned;
}

bool Within(std::string_view child, std::string_view parent) {
  if (child.empty() || parent.empty() || child[0] != '/' || parent[0] != '/') return false;
  std::vector<std::string_view> c = elements(child), p = elements(parent);
  // Because whole elements are compared, "/a/bc" is not within "/a/b", and a path is not within
  // itself.
  if (c.size() <= p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (c[i] != p[i]) return false;
  }
  return true;
}

Result<std::string> NearestExistingDir(std::string_view path) {
  std::string p = CleanPath(path);
  // The system would read the path only up to the NUL: a different folder.
  if (p.find('\0') != std::string::npos) return Unexpected(SysError("stat", p, EINVAL));
  for (;;) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return p;
      p = parentOf(p);
      continue;
    }
    int err = errno;
    // Any error other than ENOENT, such as a permission failure, stops the climb instead of moving
    // up to the parent.
    if (err != ENOENT) return Unexpected(SysError("stat", p, err));
    std::string parent = parentOf(p);
    if (parent == p) return Unexpected(SysError("stat", p, err));
    p = parent;
  }
}

Result<uint64_t> FreeSpace(std::string_view path) {
  TW_ASSIGN_OR_RETURN(std::string dir, NearestExistingDir(path));
  struct statvfs vfs;
  if (::statvfs(dir.c_str(), &vfs) != 0) return Unexpected(SysError("statfs", dir, errno));
  // f_bavail, not f_bfree: blocks reserved for the superuser are not ours to fill.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

}  // namespace tw::storage
