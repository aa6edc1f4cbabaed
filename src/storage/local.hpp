// The local backend: one folder on this machine's disk. A key of two or more characters
// is stored as <folder>/<first two characters>/<key>, a shorter one as <folder>/<key>, so
// UUID and hexadecimal keys spread over at most 256 subfolders.
//
// The folder can be moved while the node runs (Migrate). Saves and deletions share the
// `writes_` lock and a move takes it alone, so no write is lost while the files are
// copied; reads go on from the old folder until the switch, and a file opened there
// stays readable after the old folder is removed. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/mutex.hpp"
#include "storage/backend.hpp"

namespace tw::storage {

class LocalBackend final : public Backend {
 public:
  // Use NewLocalBackend, which creates the folder.
  explicit LocalBackend(std::string baseDir) : baseDir_(std::move(baseDir)) {}

  // The current folder.
  std::string BaseDir() const;

  // Writes to a hidden file beside the final one and renames it into place once it is
  // complete and on disk. The context is checked between chunks.
  Result<int64_t> Save(const Context& ctx, const std::string& key, ByteSource& src) override;
  Result<std::unique_ptr<ByteSource>> Open(const Context& ctx, const std::string& key) override;
  Result<> Delete(const Context& ctx, const std::string& key) override;

  // The sum of the sizes of every file below the folder; 0 when it does not exist.
  Result<int64_t> Size() const;

  // Copies every file to `dest` and switches to it, then removes the old folder. `dest`
  // must be absolute, new or empty, and neither inside nor around the current folder
  // (symbolic links followed); a refusal wraps ErrUnusableDestination. A failed or
  // cancelled copy is removed again (an existing `dest` is emptied, not removed) and the
  // old folder stays in use, untouched.
  Result<> Migrate(const Context& ctx, const std::string& dest);

  struct SweepOptions {
    // Hidden files of saves last written before this are removed; a save in progress
    // keeps writing to its file.
    std::chrono::system_clock::time_point unfinishedBefore;
    // Whether an attachment row names the stored key. Unset: every stored file is kept.
    std::function<bool(const std::string&)> referenced;
    // When false, stored files nothing names are only counted.
    bool removeUnreferenced = false;
  };
  struct SweepReport {
    int64_t removed = 0;
    int64_t removedBytes = 0;
    int64_t unreferencedKept = 0;
  };
  // Removes what interrupted runs left behind: the hidden files of saves that never
  // finished, and stored files whose rows were never written. Only this store's own
  // layout is considered (<2 hex digits>/<generated key with those first digits>, regular
  // files); anything else in the folder, and whatever a symbolic link points at, is left
  // alone. Saves and moves wait while it runs.
  Result<SweepReport> Sweep(const Context& ctx, const SweepOptions& opts);

 private:
  std::string pathFor(const std::string& base, const std::string& key) const;

  // Guards baseDir_ only; never held across disk work other than one open().
  mutable SharedMutex mu_;
  std::string baseDir_ GUARDED_BY(mu_);

  // Shared by Save and Delete, exclusive for a whole Migrate and Sweep.
  SharedMutex writes_;
};

// Creates the folder and its parents (0755) and a backend rooted there.
// Failure: "storage: create base dir: %w".
Result<std::unique_ptr<LocalBackend>> NewLocalBackend(const std::string& dir);

}  // namespace tw::storage
