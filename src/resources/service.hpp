// The rules of the catalogue: who may read and write a resource, how submitted type data
// becomes stored type data, and the sync stamp written on every local change.
//
// Thread-safety: safe for concurrent use once configured (SetFileReleaser and
// ShareEverything are called at start-up, before serving).
#pragma once

#include <string>
#include <utility>

#include "resources/deps.hpp"
#include "resources/repo.hpp"
#include "resources/typedata.hpp"

namespace tw::resources {

struct Access {
  bool read = false;
  bool write = false;
};

class Service {
 public:
  Service(Repo& repo, EncryptorFor encryptorFor, TagLinker& tags, TemplateSource& templates,
          AttachmentHashes* attachments, DeviceSlotFor deviceSlot)
      : repo_(repo),
        encryptorFor_(std::move(encryptorFor)),
        tags_(tags),
        templates_(templates),
        attachments_(attachments),
        deviceSlot_(std::move(deviceSlot)) {}

  void SetFileReleaser(FileReleaser* files) { files_ = files; }
  void SetAttachmentHashes(AttachmentHashes* a) { attachments_ = a; }
  void ShareEverything() { shareEverything_ = true; }

  Result<Resource> Create(const std::string& ownerID, const CreateInput& in);
  Result<Resource> Get(const std::string& id, const std::string& userID, bool isAdmin);
  Result<Resource> Update(const std::string& id, const std::string& userID, bool isAdmin, const UpdateInput& in);
  Result<> Delete(const std::string& id, const std::string& userID, bool isAdmin);
  Result<Access> CanAccess(const std::string& id, const std::string& userID, bool isAdmin);
  // Restamps the live resource (its attachments changed).
  Result<> BumpSync(const std::string& id);
  // The live resource with its tags, without any access check.
  Result<Resource> GetFull(const std::string& id);

  // Live resources the caller may read, filtered and paged, with their tags.
  Result<std::vector<Resource>> List(const ListFilter& f, const std::string& userID, bool isAdmin);
  // Every template by id, for masking lists.
  Result<std::map<std::string, templates::Template>> TemplatesByID();

  // Ranked hits for a query: title matches first, then tag matches, then the rest.
  Result<std::vector<SearchHit>> Search(std::string_view q, const std::string& userID, bool isAdmin);

  Result<std::vector<TrashItem>> ListTrash(const std::string& userID, bool isAdmin);
  // Brings a trashed resource back with a vector newer than every device's tombstone.
  Result<> Restore(const std::string& id, const std::string& userID, bool isAdmin);
  Result<> Purge(const std::string& id, const std::string& userID, bool isAdmin);
  // Purges the caller's trash; the number of items listed.
  Result<int64_t> EmptyTrash(const std::string& userID, bool isAdmin);
  // Purges everything trashed more than the retention period before `now`.
  Result<int64_t> PurgeExpired(Time now);

  Result<> SetFavorite(const std::string& id, const std::string& userID, bool isAdmin, bool on);
  // False on any failure, which is logged: the mark alone is not worth failing a request.
  bool IsFavorite(const std::string& id, const std::string& userID);
  Result<> NoteViewed(const std::string& id, const std::string& userID) { return repo_.NoteViewed(id, userID); }
  Result<std::vector<Resource>> Favorites(const std::string& userID, bool isAdmin);
  Result<std::vector<Resource>> Recent(const std::string& userID, bool isAdmin);

  // Archives a replaced copy (absent tags become an empty list).
  Result<> ArchiveConflictVersion(ConflictVersion v);
  // Newest first, each with its tags parsed.
  Result<std::vector<ConflictVersion>> ConflictVersions(const std::string& resourceID);
  Result<std::vector<ConflictVersion>> EarlierVersions(const std::string& id, const std::string& userID,
                                                       bool isAdmin);
  // Makes an archived version the current content, archiving the current copy first.
  Result<Resource> RestoreEarlierVersion(const std::string& id, const std::string& versionID,
                                         const std::string& userID, bool isAdmin);

  // The plaintext of the template's first secret field ("" when none is stored);
  // ErrForeignMachine when another machine's key sealed it.
  Result<std::string> RevealSecret(const std::string& id, const std::string& userID, bool isAdmin);
  // The sealed text of that field, as stored.
  Result<std::string> SecretCiphertext(const std::string& id, const std::string& userID, bool isAdmin);

  // The template of a resource, for masking; nullopt when it cannot be read.
  std::optional<templates::Template> TemplateFor(const Resource& r);

 private:
  bool ownerOrAdmin(const Resource& r, const std::string& userID, bool isAdmin) const {
    return shareEverything_ || isAdmin || r.OwnerID == userID;
  }
  void reportShared(Resource& r) const {
    if (shareEverything_) r.Visibility = "shared";
  }
  TypeDataEnv envFor(const std::string& spaceID);
  Result<std::vector<Resource>> personalList(const std::vector<std::string>& ids, const std::string& userID,
                                             bool isAdmin);
  // The readable live resource, its template's first secret field and the stored value.
  struct storedSecret {
    Resource resource{};
    std::string value{};  // the stored string; "" when absent, empty or not a string
  };
  Result<storedSecret> readSecret(const std::string& id, const std::string& userID, bool isAdmin);
  void releaseFiles(const std::vector<std::string>& paths) {
    if (files_ && !paths.empty()) files_->ReleaseFiles(paths);
  }
  Result<> bumpSync(Resource& r);
  // ErrInvalidTemplate when there is no such template; other lookup failures as they are.
  Result<templates::Template> templateOf(const std::string& templateID);

  Repo& repo_;
  EncryptorFor encryptorFor_;
  TagLinker& tags_;
  TemplateSource& templates_;
  AttachmentHashes* attachments_;
  DeviceSlotFor deviceSlot_;
  FileReleaser* files_ = nullptr;
  bool shareEverything_ = false;
};

}  // namespace tw::resources
