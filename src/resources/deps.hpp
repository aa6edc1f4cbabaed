// What the resource service needs from other modules, as small interfaces that start-up
// wires to their implementations.
//
// The service calls them from I/O threads and worker threads at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "crypto/encryptor.hpp"
#include "db/db.hpp"
#include "templates/model.hpp"

namespace tw::resources {

// Tags of resources. Implementations must be thread-safe.
class TagLinker {
 public:
  virtual ~TagLinker() = default;
  // Replaces the resource's tags with these names; the names after the change.
  virtual Result<std::vector<std::string>> SetResourceTags(const std::string& resourceID,
                                                           const std::vector<std::string>& names) = 0;
  // The same as part of the caller's transaction.
  virtual Result<std::vector<std::string>> SetResourceTags(db::Tx& tx, const std::string& resourceID,
                                                           const std::vector<std::string>& names) = 0;
  // Ordered by name; empty for a resource without tags.
  virtual Result<std::vector<std::string>> TagsForResource(const std::string& resourceID) = 0;
  // A resource without tags may be missing from the map.
  virtual Result<std::map<std::string, std::vector<std::string>>> TagsForResources(
      const std::vector<std::string>& resourceIDs) = 0;
};

// Templates by id. Implementations must be thread-safe.
class TemplateSource {
 public:
  virtual ~TemplateSource() = default;
  // The template with its fields in order. templates::ErrNotFound (possibly wrapped) means
  // there is no such template; any other error is a failure to look it up.
  virtual Result<templates::Template> GetTemplate(const std::string& id) = 0;
  virtual Result<std::vector<templates::Template>> AllTemplates() = 0;
};

// What the resource's sync stamp hashes of its attachments. Implementations must be
// thread-safe.
class AttachmentHashes {
 public:
  virtual ~AttachmentHashes() = default;
  // The stored content digests (raw bytes) of the resource's attachments that have one;
  // empty, not an error, for a resource without attachments.
  virtual Result<std::vector<std::string>> ContentHashesForResource(const std::string& resourceID) = 0;
  // The same read inside the caller's transaction.
  virtual Result<std::vector<std::string>> ContentHashesForResource(db::Executor& ex,
                                                                    const std::string& resourceID) = 0;
};

// Stored files of purged resources. Implementations must be thread-safe.
class FileReleaser {
 public:
  virtual ~FileReleaser() = default;
  // Deletes the stored files at these paths that nothing references any more. Never
  // fails: a file that cannot be deleted is the implementation's to log and keep.
  virtual void ReleaseFiles(const std::vector<std::string>& storagePaths) = 0;
};

// The encryptor of a space's sealed fields. Must be safe to call concurrently.
using EncryptorFor = std::function<Result<std::shared_ptr<crypto::Encryptor>>(const std::string& spaceID)>;
// This node's device slot in a space's version vectors. Must be safe to call concurrently.
using DeviceSlotFor = std::function<std::string(const std::string& spaceID)>;

}  // namespace tw::resources
