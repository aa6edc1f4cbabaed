// The rules of the catalogue: who may read and write a resource, how submitted type data
// becomes stored type data, and the sync stamp written on every local change.
//
// Thread-safety: safe for concurrent use once start-up has called SetFileReleaser, before
// serving; the dependencies must be safe for concurrent use too (see deps.hpp).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "auth/caller.hpp"
#include "base/context.hpp"
#include "resources/catalog.hpp"
#include "resources/deps.hpp"
#include "resources/repo.hpp"
#include "resources/typedata.hpp"

namespace tw::resources {

struct Access {
  bool read = false;
  bool write = false;
};

// Who reads and writes which resource. A node shares by each resource's visibility; a
// shared server shares every resource with every member.
enum class Sharing { ByVisibility, Everything };

class Service {
 public:
  Service(Repo& repo, EncryptorFor encryptorFor, TagLinker& tags, TemplateSource& templates,
          AttachmentHashes& attachments, DeviceSlotFor deviceSlot, Sharing sharing = Sharing::ByVisibility)
      : repo_(repo),
        encryptorFor_(std::move(encryptorFor)),
        tags_(tags),
        templates_(templates),
        attachments_(attachments),
        deviceSlot_(std::move(deviceSlot)),
        sharing_(sharing) {}

  // The one dependency set after construction: the file releaser works over the attachment
  // service, which reaches back into this one for access checks and sync stamps. Until it is
  // set, purges leave their stored files in place.
  void SetFileReleaser(FileReleaser* files) { files_ = files; }

  Result<Resource> Create(const std::string& ownerID, const CreateInput& in);
  Result<Resource> Get(const std::string& id, const auth::Caller& caller);
  Result<Resource> Update(const std::string& id, const auth::Caller& caller, const UpdateInput& in);
  Result<> Delete(const std::string& id, const auth::Caller& caller);
  Result<Access> CanAccess(const std::string& id, const auth::Caller& caller);
  // Restamps the live resource (its attachments changed).
  Result<> BumpSync(const std::string& id);
  // The live resource with its tags, without any access check.
  Result<Resource> GetFull(const std::string& id);

  // Live resources the caller may read, filtered and paged, with their tags. Stops with
  // the context's error once it is cancelled.
  Result<std::vector<Resource>> List(const Context& ctx, const ListFilter& f, const auth::Caller& caller);
  // Every template by id, for masking lists.
  Result<std::map<std::string, templates::Template>> TemplatesByID();

  // Ranked hits for a query: title matches first, then tag matches, then the rest. Stops
  // with the context's error once it is cancelled.
  Result<std::vector<SearchHit>> Search(const Context& ctx, std::string_view q, const auth::Caller& caller);

  Result<std::vector<TrashItem>> ListTrash(const auth::Caller& caller);
  // Brings a trashed resource back with a vector newer than every device's tombstone.
  Result<> Restore(const std::string& id, const auth::Caller& caller);
  Result<> Purge(const std::string& id, const auth::Caller& caller);
  // Purges the caller's trash item by item; the number of items listed. Once the context
  // is cancelled it stops with the context's error: what is purged stays purged, the rest
  // stays in the trash.
  Result<int64_t> EmptyTrash(const Context& ctx, const auth::Caller& caller);
  // Purges everything trashed more than the retention period before `now`.
  Result<int64_t> PurgeExpired(Time now);

  Result<> SetFavorite(const std::string& id, const auth::Caller& caller, bool on);
  // False on any failure, which is logged: the mark alone is not worth failing a request.
  bool IsFavorite(const std::string& id, const std::string& userID);
  Result<> NoteViewed(const std::string& id, const std::string& userID) { return repo_.NoteViewed(id, userID); }
  Result<std::vector<Resource>> Favorites(const auth::Caller& caller);
  Result<std::vector<Resource>> Recent(const auth::Caller& caller);

  // Archives a replaced copy (absent tags become an empty list).
  Result<> ArchiveConflictVersion(ConflictVersion v);
  // Newest first, each with its tags parsed.
  Result<std::vector<ConflictVersion>> ConflictVersions(const std::string& resourceID);
  Result<std::vector<ConflictVersion>> EarlierVersions(const std::string& id, const auth::Caller& caller);
  // Makes an archived version the current content, archiving the current copy first.
  Result<Resource> RestoreEarlierVersion(const std::string& id, const std::string& versionID,
                                         const auth::Caller& caller);

  // Catalogue exchange with the space's other devices.
  // Every live row of the space (stubs included) with its tags, then its tombstones.
  Result<std::vector<CatalogEntry>> Catalog(const std::string& spaceID);
  // Applies a peer's entries in order, each in its own transaction, adding what it did to
  // `out`. The first failure ends the walk; what was applied before it stays applied.
  Result<> ApplyCatalog(const SyncScope& scope, const std::vector<CatalogEntry>& entries, ApplyResult& out);
  // Records the resource's metadata as a stub of its owner in its space, with its stamp as
  // given. ErrOtherSpace when the id lives in another space.
  Result<> PutStub(const Resource& r);
  // Stores a fetched copy with its stamp as given and gives it these tags; it is live and
  // full afterwards. ErrOtherSpace when the id lives in another space.
  Result<> PutFull(const Resource& r, const std::vector<std::string>& tags);
  // "stub" or "full" for each id live in the space; other ids are left out.
  Result<std::map<std::string, LocalPresence>> Presence(const std::vector<std::string>& ids,
                                                        const std::string& spaceID);
  // Makes the live resource's vector dominate its own and the peer's, then stamps it, so
  // that it wins the next exchange. ErrStubOnly for a stub.
  Result<Resource> SettleConflict(const std::string& id, const syncstate::VersionVector& peer);
  SpaceStore InSpace(const std::string& spaceID);

  // The plaintext of the template's first secret field ("" when none is stored);
  // ErrForeignMachine when another machine's key sealed it.
  Result<std::string> RevealSecret(const std::string& id, const auth::Caller& caller);
  // The sealed text of that field, as stored.
  Result<std::string> SecretCiphertext(const std::string& id, const auth::Caller& caller);

  // Password fields. Envelopes are checked for shape only; failures wrap ErrInvalidInput.
  //
  // Sets the field to the envelope; the value it replaces enters the field's history first
  // (unless it is the same bytes or `rekey` is set), so a failure before the row is written
  // loses nothing.
  Result<Resource> SetPassword(const std::string& id, const auth::Caller& caller, const SetPasswordInput& in);
  // Removes whatever the field holds, with its history; a required field is refused.
  Result<Resource> ClearPassword(const std::string& id, const auth::Caller& caller, const std::string& fieldKey);
  // Newest first. A resource the caller may not read is ErrNotFound.
  Result<std::vector<PasswordHistoryEntry>> PasswordHistory(const std::string& id, const auth::Caller& caller,
                                                            const std::string& fieldKey);
  Result<> ForgetPasswordHistory(const std::string& id, const auth::Caller& caller, const std::string& fieldKey);
  // Administrators only: the vault's envelopes in trashed resources and in history rows.
  Result<resources::VaultEnvelopes> VaultEnvelopes(const Context& ctx, const std::string& vaultID,
                                                   const auth::Caller& caller);
  // Administrators only: checks every replacement, then writes them all in one transaction.
  Result<> RekeyVault(const std::string& vaultID, const auth::Caller& caller, const VaultRekey& in);
  Result<int64_t> CountPasswordFieldsInVault(const Context& ctx, const std::string& vaultID) {
    return repo_.CountPasswordFieldsInVault(ctx, vaultID);
  }

  // The template of a resource, for masking; nullopt when it cannot be read.
  std::optional<templates::Template> TemplateFor(const Resource& r);

 private:
  bool ownerOrAdmin(const Resource& r, const auth::Caller& caller) const {
    return sharing_ == Sharing::Everything || caller.OwnsOrAdministers(r.OwnerID);
  }
  // The user whose rows the caller sees in full; nullopt when that is every user's.
  std::optional<std::string> ownRowsOf(const auth::Caller& caller) const {
    if (caller.admin || sharing_ == Sharing::Everything) return std::nullopt;
    return caller.userID;
  }
  void reportShared(Resource& r) const {
    if (sharing_ == Sharing::Everything) r.Visibility = "shared";
  }
  TypeDataEnv envFor(const std::string& spaceID);
  Result<std::vector<Resource>> personalList(const std::vector<std::string>& ids, const auth::Caller& caller);
  // The readable live resource, its template's first secret field and the stored value.
  struct storedSecret {
    Resource resource{};
    std::string value{};  // the stored string; "" when absent, empty or not a string
  };
  Result<storedSecret> readSecret(const std::string& id, const auth::Caller& caller);
  void releaseFiles(const std::vector<std::string>& paths) {
    if (files_ && !paths.empty()) files_->ReleaseFiles(paths);
  }
  // Bumps this node's slot in r's vector and writes it with a fresh content hash over r's
  // title, type data and attachments as `ex` sees them.
  Result<> stamp(db::Executor& ex, Resource& r);
  // Rewrites r's content, replaces its tags with these names and stamps it, in one transaction.
  Result<> writeContent(Resource& r, const std::vector<std::string>& tags);
  // ErrInvalidTemplate when there is no such template; other lookup failures as they are.
  Result<templates::Template> templateOf(const std::string& templateID);

  // Set at construction.
  Repo& repo_;
  const EncryptorFor encryptorFor_;
  TagLinker& tags_;
  TemplateSource& templates_;
  AttachmentHashes& attachments_;
  const DeviceSlotFor deviceSlot_;
  const Sharing sharing_;

  // Set once by start-up before serving, then only read.
  FileReleaser* files_ = nullptr;
};

}  // namespace tw::resources
