// The small interfaces one module declares, implemented over another module's service.
// Start-up owns these and hands them out; none of the modules knows the other.
#pragma once

#include "attachments/deps.hpp"
#include "attachments/service.hpp"
#include "resources/deps.hpp"
#include "resources/service.hpp"
#include "tags/service.hpp"
#include "templates/service.hpp"
#include "vaults/service.hpp"

namespace tw::node {

// Forwards every resources::TagLinker call unchanged to tags::Service, including the overload that
// runs inside a caller's db::Tx.
class TagLinkerOverTags final : public resources::TagLinker {
 public:
  explicit TagLinkerOverTags(tags::Service& tags) : tags_(tags) {}
  Result<std::vector<std::string>> SetResourceTags(const std::string& id,
                                                   const std::vector<std::string>& names) override {
    return tags_.SetResourceTags(id, names);
  }
  Result<std::vector<std::string>> SetResourceTags(db::Tx& tx, const std::string& id,
                                                   const std::vector<std::string>& names) override {
    return tags_.SetResourceTags(tx, id, names);
  }
  Result<std::vector<std::string>> TagsForResource(const std::string& id) override { return tags_.TagsForResource(id); }
  Result<std::map<std::string, std::vector<std::string>>> TagsForResources(
      const std::vector<std::string>& ids) override {
    return tags_.TagsForResources(ids);
  }

 private:
  tags::Service& tags_;
};

// Serves resource template lookups from templates::Service: GetTemplate maps to Get and
// AllTemplates to List.
class TemplatesOverService final : public resources::TemplateSource {
 public:
  explicit TemplatesOverService(templates::Service& templates) : templates_(templates) {}
  Result<templates::Template> GetTemplate(const std::string& id) override { return templates_.Get(id); }
  Result<std::vector<templates::Template>> AllTemplates() override { return templates_.List(); }

 private:
  templates::Service& templates_;
};

// The catalogue's access rules and sync stamps as the attachment service asks for them.
class AttachmentAccessOverResources final : public attachments::ResourceAuthorizer, public attachments::SyncBumper {
 public:
  explicit AttachmentAccessOverResources(resources::Service& resources) : resources_(resources) {}
  // The Context is dropped, because resources::Service::CanAccess takes only the id and caller.
  Result<attachments::Access> CanAccess(const Context&, const std::string& id, const auth::Caller& caller) override {
    auto a = resources_.CanAccess(id, caller);
    // The error goes through translate so the attachment service sees its own not-found kind.
    if (!a) return Unexpected(translate(std::move(a).error()));
    // Only the read and write flags of the resources answer are carried over.
    return attachments::Access{a->read, a->write};
  }
  // A failed sync bump returns its translated error; success carries no value.
  Result<> BumpSync(const Context&, const std::string& id) override {
    auto bumped = resources_.BumpSync(id);
    if (!bumped) return Unexpected(translate(std::move(bumped).error()));
    return Ok();
  }

 private:
  // Only resources::ErrNotFound is rewritten, to attachments::ErrResourceNotFound with the
  // original message; every other error passes unchanged.
  static Error translate(Error err) {
    if (Is(err, resources::ErrNotFound)) return Error::WithKind(attachments::ErrResourceNotFound, err.message());
    return err;
  }
  resources::Service& resources_;
};

class FileReleaserOverAttachments final : public resources::FileReleaser {
 public:
  explicit FileReleaserOverAttachments(attachments::Service& files) : files_(files) {}
  void ReleaseFiles(const std::vector<std::string>& storagePaths) override {
    // The interface supplies neither a context nor a result, so a background context is used and
    // nothing is reported back to the resource side.
    files_.ReleaseFiles(Context::Background(), storagePaths);
  }

 private:
  attachments::Service& files_;
};

class AttachmentHashesOverRepo final : public resources::AttachmentHashes {
 public:
  explicit AttachmentHashesOverRepo(attachments::Repo& repo) : repo_(repo) {}
  Result<std::vector<std::string>> ContentHashesForResource(const std::string& id) override {
    return repo_.ContentHashesForResource(id);
  }
  // This overload leaves repo_ unused and calls the static form on the given executor, so the
  // hashes are read through that executor rather than the repo's own connection.
  Result<std::vector<std::string>> ContentHashesForResource(db::Executor& ex, const std::string& id) override {
    return attachments::Repo::ContentHashesForResource(ex, id);
  }

 private:
  attachments::Repo& repo_;
};

class VaultUsageOverResources final : public vaults::VaultUsage {
 public:
  explicit VaultUsageOverResources(resources::Service& resources) : resources_(resources) {}
  // The caller's context is passed through to resources::Service unchanged.
  Result<int64_t> CountPasswordFieldsInVault(const Context& ctx, const std::string& vaultID) override {
    return resources_.CountPasswordFieldsInVault(ctx, vaultID);
  }

 private:
  resources::Service& resources_;
};

}  // namespace tw::node
