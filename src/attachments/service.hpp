// The rules of attachments: who may upload, read and delete them, how uploaded and
// received bytes reach the storage backend (streamed through SHA-256, never held whole),
// and when a stored file may go (when no row names it any more).
//
// Thread-safety: called from many threads at once; holds no lock of its own. Sharing of
// stored files is decided by counting rows at release time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "attachments/deps.hpp"
#include "attachments/repo.hpp"
#include "attachments/variants.hpp"
#include "base/reader.hpp"
#include "storage/backend.hpp"

namespace tw::attachments {

// The file of an upload form.
struct UploadPart {
  std::string FileName;
  std::string ContentType;  // as declared; "" when the part has none
  ByteReader* Body = nullptr;
  // Called once the file is stored: reads what follows it in the form and gives the field
  // key found there, if any. Its failure fails the upload (nothing is kept). May be unset.
  std::function<Result<std::optional<std::string>>()> Finish;
};

class Service {
 public:
  Service(Repo& repo, storage::Backend& backend, ResourceAuthorizer& resources, SyncBumper& sync)
      : repo_(repo), backend_(backend), resources_(resources), sync_(sync) {}

  // Stores the part as a new attachment of the resource (write access needed). With a
  // field key the field's earlier file is replaced, and only once the new one is stored:
  // a failed upload leaves the field as it was. More than kMaxUploadBytes: ErrTooLarge.
  Result<Attachment> Upload(const Context& ctx, const std::string& resourceID, const auth::Caller& caller,
                            UploadPart& part, std::optional<std::string> fieldKey);
  Result<std::vector<Attachment>> List(const Context& ctx, const std::string& resourceID, const auth::Caller& caller);
  // The row and a stream over its stored file (read access on the row's own resource).
  Result<std::pair<Attachment, std::unique_ptr<ByteReader>>> Download(const Context& ctx, const std::string& id,
                                                                      const auth::Caller& caller);
  Result<std::pair<Attachment, imageVariantResult>> DownloadVariant(const Context& ctx, const std::string& id,
                                                                    const auth::Caller& caller,
                                                                    const std::string& format, const imageDims& dims);
  Result<> Delete(const Context& ctx, const std::string& id, const auth::Caller& caller);

  // For the peer protocol and the resource service: no access checks.
  Result<std::vector<Attachment>> ListByResource(const Context& ctx, const std::string& resourceID);
  Result<bool> HasContentHash(const Context& ctx, const std::string& hash);
  Result<std::unique_ptr<ByteReader>> OpenByContentHash(const Context& ctx, const std::string& hash);
  // Stores a record received from a peer: the bytes already kept under its content hash
  // are shared, otherwise `body` is stored and must hash to the record's ContentHash.
  // The record gets a new local id and upload time.
  Result<> PutFull(const Context& ctx, Attachment& record, ByteReader* body);
  // Deletes the rows in order, appending each one's storage key to `keys`; stops at the
  // first failure (a missing row is skipped). Stored files are left for ReleaseFiles.
  Result<> RemoveRows(const Context& ctx, const std::vector<std::string>& ids, std::vector<std::string>& keys);
  // Deletes the stored files that no row names any more. Never fails: problems are logged
  // and a file whose references cannot be counted is kept.
  void ReleaseFiles(const Context& ctx, const std::vector<std::string>& keys);

 private:
  Result<Attachment> readable(const Context& ctx, const std::string& id, const auth::Caller& caller);

  Repo& repo_;
  storage::Backend& backend_;
  ResourceAuthorizer& resources_;
  SyncBumper& sync_;
};

}  // namespace tw::attachments
