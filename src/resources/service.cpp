/*
 * Carries out resource operations on top of Repo, the tag store and the template store. Each
 * content write puts the row, its tags and a new sync stamp in one transaction through
 * Repo::Atomically. The stamp comes last so that it covers the stored tags and attachments. Access
 * is checked against the live row read first: owner or admin for writes, with shared visibility
 * also enough for reads. Reads that add tags log a tag failure and answer with empty tags, except
 * GetFull.
 */
#include "resources/service.hpp"

#include "base/log.hpp"
#include "resources/typedata.hpp"

namespace tw::resources {

// The encryptor is looked up only when building the type data calls for it. Template lookups go
// through the live row, so a trashed or missing id fails as GetByID does.
TypeDataEnv Service::envFor(const std::string& spaceID) {
  return TypeDataEnv{
      .encryptor = [this, spaceID] { return encryptorFor_(spaceID); },
      .liveTemplateOf = [this](const std::string& id) -> Result<std::string> {
        TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
        return r.TemplateID;
      },
  };
}

std::optional<templates::Template> Service::TemplateFor(const Resource& r) {
  auto t = templates_.GetTemplate(r.TemplateID);
  if (!t) {
    // A missing template stays quiet; only other errors are logged, and both cases yield nullopt.
    if (!Is(t.error(), templates::ErrNotFound)) log::Printf("resources: template of %s: %v", r.ID, t.error());
    return std::nullopt;
  }
  return std::move(*t);
}

Result<> Service::stamp(db::Executor& ex, Resource& r) {
  // The hash covers the title, the type data and the content hashes of the row's attachments, read
  // through the same executor.
  TW_ASSIGN_OR_RETURN(std::vector<std::string> digests, attachments_.ContentHashesForResource(ex, r.ID));
  syncstate::ContentHash hash(contentHash(r.Title, r.TypeData, std::move(digests)));
  // The vector is bumped in this node's slot for the row's space. r is updated only after
  // WriteStamp succeeds, so a failed write leaves it as it was read.
  syncstate::VersionVector vector = r.VersionVector.Bump(deviceSlot_(r.SpaceID));
  TW_TRY(Repo::WriteStamp(ex, r.ID, vector, hash));
  r.VersionVector = std::move(vector);
  r.ContentHash = std::move(hash);
  r.IsStub = false;
  return Ok();
}

Result<templates::Template> Service::templateOf(const std::string& templateID) {
  auto tpl = templates_.GetTemplate(templateID);
  // Only not-found becomes ErrInvalidTemplate; other lookup errors pass through unchanged.
  if (!tpl && Is(tpl.error(), templates::ErrNotFound)) return Unexpected(ErrInvalidTemplate);
  return tpl;
}

namespace {
Result<> checkTagCount(const std::optional<std::vector<std::string>>& tags) {
  if (tags && tags->size() > kMaxTags) {
    return Unexpected(Errorf("%w: a resource takes at most %d tags", Error(ErrInvalidInput), kMaxTags));
  }
  return Ok();
}
}  // namespace

Result<Resource> Service::Create(const std::string& ownerID, const CreateInput& in) {
  // Tag count, template, id and type data are all checked before the transaction, so invalid input
  // writes nothing.
  TW_TRY(checkTagCount(in.Tags));
  TW_ASSIGN_OR_RETURN(templates::Template tpl, templateOf(in.TemplateID));
  Resource r;
  r.Title = in.Title;
  r.TemplateID = in.TemplateID;
  r.Description = in.Description;
  r.OwnerID = ownerID;
  // Any visibility other than "shared", including an empty one, stores a private row; an empty
  // space id means "local".
  r.Visibility = in.Visibility == "shared" ? "shared" : "private";
  r.SpaceID = in.SpaceID.empty() ? "local" : in.SpaceID;
  if (!in.ID.empty() && !IsLowercaseUUID(in.ID)) {
    return Unexpected(Errorf("%w: id must be a lowercase uuid", Error(ErrInvalidInput)));
  }
  // An empty id stays empty, so Repo::Create generates one.
  r.ID = in.ID;
  TW_ASSIGN_OR_RETURN(r.TypeData, buildTypeData(tpl, in.TypeData, "", envFor(r.SpaceID)));
  if (in.IconResourceID && !in.IconResourceID->empty()) r.IconResourceID = in.IconResourceID;
  std::vector<std::string> tags = in.Tags.value_or(std::vector<std::string>{});
  TW_TRY(repo_.Atomically([&](db::Tx& tx) -> Result<> {
    if (auto created = Repo::Create(tx, r); !created) {
      // A taken id becomes ErrDuplicateID, and the tag and stamp steps do not run.
      if (db::IsUniqueViolation(created.error())) return Unexpected(ErrDuplicateID);
      return Unexpected(created.error());
    }
    // The tag store's result replaces r.Tags, so the returned resource carries the tags as stored.
    TW_ASSIGN_OR_RETURN(r.Tags, tags_.SetResourceTags(tx, r.ID, tags));
    return stamp(tx, r);
  }));
  reportShared(r);
  return r;
}

Result<Resource> Service::Get(const std::string& id, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  if (!ownerOrAdmin(r, caller) && r.Visibility != "shared") return Unexpected(ErrForbidden);
  // The resource is still worth answering without its tags.
  auto tags = tags_.TagsForResource(id);
  if (!tags) log::Printf("resources: tags of %s: %v", id, tags.error());
  r.Tags = tags ? std::move(*tags) : std::vector<std::string>{};
  reportShared(r);
  return r;
}

Result<Resource> Service::Update(const std::string& id, const auth::Caller& caller, const UpdateInput& in) {
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  if (!ownerOrAdmin(r, caller)) return Unexpected(ErrForbidden);
  TW_TRY(checkTagCount(in.Tags));
  TW_ASSIGN_OR_RETURN(templates::Template tpl, templateOf(r.TemplateID));
  TW_ASSIGN_OR_RETURN(std::string typeData, buildTypeData(tpl, in.TypeData, r.TypeData, envFor(r.SpaceID)));
  r.Title = in.Title;
  r.Description = in.Description;
  r.TypeData = std::move(typeData);
  // Any other visibility value leaves the stored one unchanged.
  if (in.Visibility == "shared" || in.Visibility == "private") r.Visibility = in.Visibility;
  // The icon is cleared first, so an absent or empty icon id removes it.
  r.IconResourceID.reset();
  if (in.IconResourceID && !in.IconResourceID->empty()) r.IconResourceID = in.IconResourceID;
  // An absent tag list is written as an empty one, which clears the row's tags.
  std::vector<std::string> tags = in.Tags.value_or(std::vector<std::string>{});
  TW_TRY(writeContent(r, tags));
  reportShared(r);
  return r;
}

Result<> Service::Delete(const std::string& id, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  if (!ownerOrAdmin(r, caller)) return Unexpected(ErrForbidden);
  // The tombstone's vector is one step past the row's, bumped in this node's slot, so the deletion
  // is newer than the last content write.
  syncstate::VersionVector tombstone = r.VersionVector;
  tombstone = tombstone.Bump(deviceSlot_(r.SpaceID));
  return repo_.Trash(r.ID, tombstone, r.SpaceID, "");
}

Result<Access> Service::CanAccess(const std::string& id, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  bool full = ownerOrAdmin(r, caller);
  // Full access goes only to the owner or an admin; read access also goes to anyone when the row
  // is shared.
  return Access{full || r.Visibility == "shared", full};
}

Result<> Service::writeContent(Resource& r, const std::vector<std::string>& tags) {
  return repo_.Atomically([&](db::Tx& tx) -> Result<> {
    TW_TRY(Repo::Update(tx, r));
    TW_ASSIGN_OR_RETURN(r.Tags, tags_.SetResourceTags(tx, r.ID, tags));
    return stamp(tx, r);
  });
}

Result<> Service::BumpSync(const std::string& id) {
  // Read and restamped in one transaction, so that a vector joined in between is not lost.
  return repo_.Atomically([&](db::Tx& tx) -> Result<> {
    TW_ASSIGN_OR_RETURN(Resource r, Repo::GetByID(tx, id));
    return stamp(tx, r);
  });
}

Result<std::vector<Resource>> Service::List(const Context& ctx, const ListFilter& f, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(auto list, repo_.List(ctx, f, ownRowsOf(caller)));
  std::vector<std::string> ids;
  for (auto& r : list) {
    reportShared(r);
    ids.push_back(r.ID);
  }
  // The list is still worth answering without its tags.
  auto tags = tags_.TagsForResources(ids);
  if (!tags) log::Printf("resources: tags of %d listed resources: %v", ids.size(), tags.error());
  for (auto& r : list) {
    // Every row gets a tag list, which is empty when the tag read failed or the row has no tags.
    r.Tags.emplace();
    if (!tags) continue;
    if (auto it = tags->find(r.ID); it != tags->end()) r.Tags = it->second;
  }
  return list;
}

Result<std::map<std::string, templates::Template>> Service::TemplatesByID() {
  TW_ASSIGN_OR_RETURN(auto all, templates_.AllTemplates());
  std::map<std::string, templates::Template> out;
  for (auto& t : all) {
    // The id is copied out before t is moved into the map; on a repeated id, emplace keeps the
    // first template.
    std::string id = t.ID;
    out.emplace(std::move(id), std::move(t));
  }
  return out;
}

Result<Resource> Service::GetFull(const std::string& id) {
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  // Unlike Get, there is no access check here, and a failed tag read fails the whole call.
  TW_ASSIGN_OR_RETURN(r.Tags, tags_.TagsForResource(id));
  return r;
}

}  // namespace tw::resources
