// What a node keeps its data in, opened once at start-up: the data-directory lock, the
// migrated database, the machine's keyring, the attachment store and the device identity.
// Every failure ends the process after its log line, so a Stores is always complete.
#pragma once

#include <memory>

#include "accountkey/keyring.hpp"
#include "config/config.hpp"
#include "db/db.hpp"
#include "instance/instance.hpp"
#include "nodelink/identity.hpp"
#include "storage/backend.hpp"

namespace tw::storage {
class LocalBackend;
class S3Backend;
}  // namespace tw::storage

namespace tw::node {

struct Stores {
  instance::Lock* lock = nullptr;  // held until the process ends
  std::unique_ptr<db::Database> database;
  std::shared_ptr<accountkey::Keyring> keyring;
  std::unique_ptr<storage::Backend> files;
  storage::LocalBackend* localFiles = nullptr;  // `files` when it is the local store, else null
  storage::S3Backend* s3Files = nullptr;        // `files` when it is an S3 bucket, else null
  std::shared_ptr<const nodelink::Identity> identity;
};

// Opens them in the order above, then clears a local store of what interrupted runs left.
Stores OpenStores(const config::Config& cfg);

}  // namespace tw::node
