// Clearing what interrupted runs left in the attachment store: a node killed mid-upload
// leaves the hidden file of the unfinished save, or a complete file whose row was never
// written, and nothing else would ever remove them.
#pragma once

#include "base/task_group.hpp"

namespace tw {
namespace config {
struct Config;
}
namespace attachments {
class Repo;
}
namespace storage {
class LocalBackend;
class S3Backend;
}  // namespace storage
}  // namespace tw

namespace tw::node {

// Sweeps the local store; must run before the node serves, so that no save of this run
// is under way. Stored files no row names are removed only from a folder that is this
// node's own: inside its data directory, or the one it moved its store to. Any other
// folder (FILE_STORAGE_PATH) may be shared, so there only saves abandoned for a day go.
// Failures are logged; the start goes on.
void SweepLocalStore(const config::Config& cfg, storage::LocalBackend& store, attachments::Repo& rows);

// Aborts, in the background, the multipart uploads of this node's keys begun more than
// a day ago. Objects are left alone: a bucket may be shared, and an object without a row
// cannot be told from another node's.
void AbortStaleS3Uploads(storage::S3Backend& store, TaskGroup& tasks);

}  // namespace tw::node
