/*
 * Turns the resource module's records into JSON text with a field-by-field object writer, and
 * checks ids for the lowercase UUID shape. A Resource goes through one shared writer, so the plain
 * and detail forms keep the same members in the same order. The detail form only appends favorite
 * at the end. Raw members such as type data, version vectors, content hashes and tag arrays are
 * inserted as already-encoded JSON. Optional members such as the icon id and content hash are left
 * out entirely rather than written as null.
 */
#include "resources/model.hpp"

#include "base/rawjson.hpp"

namespace tw::resources {
namespace {

// Answers the writer unfinished so DetailJSON can still append a member. An empty TypeData is
// written as null, so the member always holds a JSON value.
rawjson::ObjectWriter writeResource(const Resource& r) {
  rawjson::ObjectWriter w;
  w.String("id", r.ID)
      .String("title", r.Title)
      .String("templateId", r.TemplateID)
      .String("description", r.Description)
      .Raw("typeData", r.TypeData.empty() ? "null" : r.TypeData)
      .String("ownerId", r.OwnerID)
      .String("spaceId", r.SpaceID)
      .String("visibility", r.Visibility);
  // An absent icon id leaves the key out; a present one is written as a string even when it is
  // empty.
  if (r.IconResourceID) w.String("iconResourceId", *r.IconResourceID);
  // Tags not yet filled are written as an empty array, not null. A resource read without its stamp
  // gets a null versionVector.
  w.String("createdAt", FormatTime(r.CreatedAt))
      .String("updatedAt", FormatTime(r.UpdatedAt))
      .Raw("tags", rawjson::StringArray(r.Tags.value_or(std::vector<std::string>{})))
      .Raw("versionVector", r.HasStamp ? r.VersionVector.JSON() : "null");
  // The hash member appears only when a hash is known.
  if (!r.ContentHash.empty()) w.Raw("contentHash", r.ContentHash.JSON());
  w.Bool("isStub", r.IsStub);
  return w;
}

}  // namespace

std::string ToJSON(const Resource& r) { return writeResource(r).Finish(); }

std::string DetailJSON(const Resource& r, bool favorite) {
  auto w = writeResource(r);
  // favorite comes after isStub, as the last member.
  w.Bool("favorite", favorite);
  return std::move(w).Finish();
}

std::string ToJSON(const TrashItem& t) {
  rawjson::ObjectWriter w;
  // purgeAt is not stored. It is DeletedAt plus kTrashRetentionDays, so an item deleted on the 1st
  // shows a purge on the 31st.
  w.String("id", t.ID)
      .String("title", t.Title)
      .String("templateId", t.TemplateID)
      .String("description", t.Description)
      .String("spaceId", t.SpaceID)
      .String("ownerId", t.OwnerID)
      .Bool("isStub", t.IsStub)
      .String("updatedAt", FormatTime(t.UpdatedAt))
      .String("deletedAt", FormatTime(t.DeletedAt))
      .String("deletedOn", t.DeletedOn)
      .String("purgeAt", FormatTime(t.DeletedAt + std::chrono::days(kTrashRetentionDays)));
  return std::move(w).Finish();
}

// TypeData and TagsJSON are never written. Tags come from the decoded list and become an empty
// array when absent.
std::string ToJSON(const ConflictVersion& v) {
  rawjson::ObjectWriter w;
  w.String("id", v.ID)
      .String("resourceId", v.ResourceID)
      .String("spaceId", v.SpaceID)
      .String("side", v.Side)
      .String("fromDevice", v.FromDevice)
      .String("title", v.Title)
      .String("description", v.Description)
      .Int("attachments", v.Attachments);
  if (!v.ContentHash.empty()) w.Raw("contentHash", v.ContentHash.JSON());
  w.Raw("versionVector", v.VersionVector.JSON())
      .String("archivedAt", FormatTime(v.ArchivedAt))
      .Raw("tags", rawjson::StringArray(v.Tags.value_or(std::vector<std::string>{})));
  return std::move(w).Finish();
}

std::string ToJSON(const SearchHit& h) {
  rawjson::ObjectWriter w;
  w.String("id", h.ID)
      .String("title", h.Title)
      .String("templateId", h.TemplateID)
      .String("templateName", h.TemplateName)
      .String("templateIcon", h.TemplateIcon);
  if (h.IconResourceID) w.String("iconResourceId", *h.IconResourceID);
  w.String("spaceId", h.SpaceID).Raw("tags", rawjson::StringArray(h.Tags)).String("where", h.Where);
  // An empty snippet omits the member.
  if (!h.Snippet.empty()) w.String("snippet", h.Snippet);
  return std::move(w).Finish();
}

// Checks the length of 36 first. Then it requires '-' exactly at offsets 8, 13, 18 and 23 and a
// lowercase hex digit everywhere else, so an uppercase 'A' or a brace fails.
bool IsLowercaseUUID(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace tw::resources
