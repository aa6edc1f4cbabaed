/*
 * Clears what earlier runs left in the attachment store. For a local folder, one Sweep removes
 * unfinished upload files; when the folder belongs to this node, it also removes files that no
 * attachment row names. Otherwise only unfinished files older than a day go, and unreferenced ones
 * are kept and counted in a log line. For S3, a task in the given group aborts multipart uploads
 * older than a day, and the group's stop request cancels that work.
 */
#include "node/file_store.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "attachments/repo.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "config/config.hpp"
#include "config/storage_settings.hpp"
#include "storage/local.hpp"
#include "storage/paths.hpp"
#include "storage/s3.hpp"

namespace tw::node {
namespace {

// Age after which an unfinished upload counts as abandoned, both locally for folders that are not
// this node's own and on S3.
constexpr auto kAbandonedAfter = std::chrono::hours(24);

std::string resolved(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // If the path cannot be made absolute, the path as given is resolved instead, so the comparison
  // still runs.
  return storage::ResolvePath(ec ? path : abs.string());
}

// The data directory is locked to this node, and a folder the node moved its store to
// was new or empty when it did: no other node's files can be in either.
bool ownFolder(const config::Config& cfg, const std::string& folder) {
  const std::string dir = resolved(folder);
  if (storage::Within(dir, resolved(cfg.DataDir))) return true;
  const std::string moved = config::ReadPersistedLocalStoragePath(cfg.DataDir);
  // An empty persisted path means the store was never moved, so only the data directory counts as
  // own.
  return !moved.empty() && resolved(moved) == dir;
}

}  // namespace

void SweepLocalStore(const config::Config& cfg, storage::LocalBackend& store, attachments::Repo& rows) {
  const std::string folder = store.BaseDir();
  auto keys = rows.StorageKeys();
  if (!keys) {
    log::Printf("storage: leftovers of earlier runs not cleared: %v", keys.error());
    return;
  }
  const bool own = ownFolder(cfg, folder);
  storage::LocalBackend::SweepOptions opts{
      .unfinishedBefore =
          own ? std::chrono::system_clock::time_point::max() : std::chrono::system_clock::now() - kAbandonedAfter,
      .referenced = [&keys](const std::string& key) { return keys->contains(key); },
      .removeUnreferenced = own};
  auto swept = store.Sweep(Context::Background(), opts);
  if (!swept) {
    log::Printf("storage: leftovers of earlier runs not cleared: %v", swept.error());
    return;
  }
  if (swept->removed > 0) {
    log::Printf("storage: removed %d file(s) left by interrupted uploads from %s (%d bytes)", swept->removed, folder,
                swept->removedBytes);
  }
  if (swept->unreferencedKept > 0) {
    log::Printf(
        "storage: kept %d stored file(s) no attachment names: %s is outside the data directory and may hold "
        "another node's files",
        swept->unreferencedKept, folder);
  }
}

void AbortStaleS3Uploads(storage::S3Backend& store, TaskGroup& tasks) {
  tasks.Go([&store](std::stop_token stop) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    // The stop callback cancels the context when the task group asks the task to stop, which cuts
    // a slow listing or abort short.
    std::stop_callback onStop(stop, cancel);
    auto aborted = store.AbortUnfinishedUploads(ctx, Now() - kAbandonedAfter);
    if (!aborted) {
      // An error that follows a stop request comes from the cancellation itself, so it is not
      // logged.
      if (!stop.stop_requested()) log::Printf("storage: unfinished uploads not cleared: %v", aborted.error());
    } else if (*aborted > 0) {
      log::Printf("storage: aborted %d multipart upload(s) left unfinished for more than a day", *aborted);
    }
  });
}

}  // namespace tw::node
