// Earlier versions of a resource: the archive of replaced copies and bringing one back.
#include "base/rawjson.hpp"
#include "resources/service.hpp"

namespace tw::resources {
namespace {

// The stored tag list: a JSON array of strings; "" reads as none.
Result<std::vector<std::string>> parseTags(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  // The first item that is not a JSON string stops parsing, and the error carries the "version
  // tags:" prefix.
  TW_ASSIGN_OR_RETURN(auto items, rawjson::ParseArray(text), "version tags: %w");
  for (const auto& item : items) {
    TW_ASSIGN_OR_RETURN(auto name, rawjson::DecodeString(item), "version tags: %w");
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace

Result<> Service::ArchiveConflictVersion(ConflictVersion v) {
  // Absent tags are stored as "[]", so TagsJSON always holds a JSON array.
  v.TagsJSON = rawjson::StringArray(v.Tags.value_or(std::vector<std::string>{}));
  return repo_.InsertConflictVersion(v);
}

Result<std::vector<ConflictVersion>> Service::ConflictVersions(const std::string& resourceID) {
  TW_ASSIGN_OR_RETURN(auto versions, repo_.ListConflictVersions(resourceID));
  for (auto& v : versions) {
    // One row with malformed tags fails the whole listing, not just that version.
    TW_ASSIGN_OR_RETURN(v.Tags, parseTags(v.TagsJSON));
  }
  return versions;
}

Result<std::vector<ConflictVersion>> Service::EarlierVersions(const std::string& id, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  // Reading is open to the owner, an admin, or anyone when the resource is shared; restoring below
  // needs owner or admin.
  if (!ownerOrAdmin(r, caller) && r.Visibility != "shared") return Unexpected(ErrForbidden);
  return ConflictVersions(id);
}

Result<Resource> Service::RestoreEarlierVersion(const std::string& id, const std::string& versionID,
                                                const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Resource r, repo_.GetByID(id));
  if (!ownerOrAdmin(r, caller)) return Unexpected(ErrForbidden);
  // The lookup uses both ids, so a version id belonging to another resource is not found.
  TW_ASSIGN_OR_RETURN(ConflictVersion version, repo_.GetConflictVersion(versionID, id));
  if (version.SpaceID != r.SpaceID) return Unexpected(ErrVersionOfOtherSpace);
  TW_ASSIGN_OR_RETURN(auto versionTags, parseTags(version.TagsJSON));

  // The copy being replaced is archived as a "local" version first, so a restore can itself be
  // undone later.
  ConflictVersion current{.ResourceID = r.ID,
                          .SpaceID = r.SpaceID,
                          .Side = "local",
                          .Title = r.Title,
                          .Description = r.Description,
                          .TypeData = r.TypeData,
                          .ContentHash = r.ContentHash,
                          .VersionVector = r.VersionVector};
  TW_ASSIGN_OR_RETURN(current.Tags, tags_.TagsForResource(id));
  current.TagsJSON = rawjson::StringArray(*current.Tags);

  r.Title = version.Title;
  r.Description = version.Description;
  r.TypeData = version.TypeData;
  // Archiving, the update, the tag change and the stamp commit together; if any fails, none of
  // them take effect.
  TW_TRY(repo_.Atomically([&](db::Tx& tx) -> Result<> {
    TW_ASSIGN_OR_RETURN(auto digests, attachments_.ContentHashesForResource(tx, id));
    current.Attachments = static_cast<int64_t>(digests.size());
    TW_TRY(Repo::InsertConflictVersion(tx, current), "archive the current copy: %w");
    TW_TRY(Repo::Update(tx, r));
    // The resource's tags are replaced by the version's tags, and r.Tags takes the set the tag
    // service returns.
    TW_ASSIGN_OR_RETURN(r.Tags, tags_.SetResourceTags(tx, id, versionTags));
    return stamp(tx, r);
  }));
  // Reported only after the transaction has committed.
  reportShared(r);
  return r;
}

}  // namespace tw::resources
