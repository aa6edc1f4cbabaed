// Tar archives in memory for the tests of the backup archive: reading what the writer
// made, and making archives it never would.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace tw::backup {

struct TarEntry {
  std::string name;
  std::string content;
  unsigned mode = 0600;
  unsigned type = AE_IFREG;  // AE_IFLNK, AE_IFDIR, ...
};

// The entries of a tar archive in their order; an entry named "!error" ends a list that
// could not be read to its end.
inline std::vector<TarEntry> ReadTar(const std::string& tar) {
  std::vector<TarEntry> out;
  struct archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  archive_read_open_memory(a, tar.data(), tar.size());
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    TarEntry t;
    t.name = archive_entry_pathname(e);
    t.mode = static_cast<unsigned>(archive_entry_perm(e));
    t.type = archive_entry_filetype(e);
    char buf[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) t.content.append(buf, static_cast<size_t>(n));
    out.push_back(std::move(t));
  }
  if (rc != ARCHIVE_EOF) out.push_back({.name = "!error", .content = ""});
  archive_read_free(a);
  return out;
}

// A ustar archive of `entries`, names written as given.
inline std::string MakeTar(const std::vector<TarEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const TarEntry& t : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_filetype(e, t.type);
    archive_entry_set_perm(e, t.mode);
    if (t.type == AE_IFLNK) archive_entry_set_symlink(e, t.content.c_str());
    archive_entry_set_size(e, t.type == AE_IFREG ? static_cast<la_int64_t>(t.content.size()) : 0);
    archive_write_header(a, e);
    if (t.type == AE_IFREG) archive_write_data(a, t.content.data(), t.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace tw::backup
