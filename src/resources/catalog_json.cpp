// The JSON form of catalogue entries as peers exchange them.
#include "base/rawjson.hpp"
#include "resources/catalog.hpp"

namespace tw::resources {
namespace {

// Decodes the member's raw value as a JSON string and prefixes any failure with the member's key,
// so {"resourceId":1} fails with an error naming resourceId rather than a bare syntax error.
Result<std::string> stringMember(const rawjson::Member& m) {
  TW_ASSIGN_OR_RETURN(std::string s, rawjson::DecodeString(m.raw), "%s: %w", m.key);
  return s;
}

bool isNull(std::string_view raw) { return raw == "null"; }

}  // namespace

// Always writes resourceId, updatedAt and versionVector; every other member is written only when
// set or non-empty, so a tombstone carries just id, deleted, updatedAt and vector, and a false
// Deleted is left for the parser's default.
std::string ToJSON(const CatalogEntry& e) {
  rawjson::ObjectWriter w;
  w.String("resourceId", e.ResourceID);
  if (e.Deleted) w.Bool("deleted", true);
  if (!e.Title.empty()) w.String("title", e.Title);
  if (!e.TemplateID.empty()) w.String("templateId", e.TemplateID);
  if (!e.Tags.empty()) w.Raw("tags", rawjson::StringArray(e.Tags));
  if (e.IconResourceID) w.String("iconResourceId", *e.IconResourceID);
  w.String("updatedAt", FormatTime(e.UpdatedAt)).Raw("versionVector", e.VersionVector.JSON());
  if (!e.ContentHash.empty()) w.Raw("contentHash", e.ContentHash.JSON());
  return std::move(w).Finish();
}

// Members are applied in the order they appear, so a repeated key overwrites the earlier one.
// Unknown keys are skipped, and a member left out keeps its default. No member is required, so an
// entry without resourceId parses with an empty id.
Result<CatalogEntry> ParseCatalogEntry(std::string_view json) {
  TW_ASSIGN_OR_RETURN(auto members, rawjson::ParseObject(json));
  CatalogEntry e;
  for (const auto& m : members) {
    if (m.key == "resourceId") {
      TW_ASSIGN_OR_RETURN(e.ResourceID, stringMember(m));
    } else if (m.key == "deleted") {
      // Only the literal true or false is accepted after compacting; null, "yes" or a number fail
      // with ErrSyntax under a "deleted:" prefix.
      TW_ASSIGN_OR_RETURN(std::string v, rawjson::Compact(m.raw));
      if (v != "true" && v != "false") return Unexpected(Errorf("deleted: %w", Error(rawjson::ErrSyntax)));
      e.Deleted = v == "true";
    } else if (m.key == "title") {
      TW_ASSIGN_OR_RETURN(e.Title, stringMember(m));
    } else if (m.key == "templateId") {
      TW_ASSIGN_OR_RETURN(e.TemplateID, stringMember(m));
    } else if (m.key == "tags") {
      // Cleared first so that a null or a repeated tags member leaves none of the earlier names;
      // null gives an empty list, which ToJSON then leaves out.
      e.Tags.clear();
      TW_ASSIGN_OR_RETURN(std::string v, rawjson::Compact(m.raw));
      if (isNull(v)) continue;
      TW_ASSIGN_OR_RETURN(auto items, rawjson::ParseArray(v), "tags: %w");
      for (const auto& item : items) {
        TW_ASSIGN_OR_RETURN(std::string name, rawjson::DecodeString(item), "tags: %w");
        e.Tags.push_back(std::move(name));
      }
    } else if (m.key == "iconResourceId") {
      TW_ASSIGN_OR_RETURN(std::string v, rawjson::Compact(m.raw));
      // Null clears the icon rather than failing, so a peer may send an explicit null for no icon.
      if (isNull(v)) {
        e.IconResourceID.reset();
        continue;
      }
      TW_ASSIGN_OR_RETURN(e.IconResourceID, stringMember(m));
    } else if (m.key == "updatedAt") {
      TW_ASSIGN_OR_RETURN(std::string text, stringMember(m));
      TW_ASSIGN_OR_RETURN(e.UpdatedAt, ParseTime(text), "updatedAt: %w");
    } else if (m.key == "versionVector") {
      // The raw text goes to VersionVector::ParseJSON as it is; the tests expect null to give an
      // empty vector and a string count to fail.
      TW_ASSIGN_OR_RETURN(e.VersionVector, syncstate::VersionVector::ParseJSON(m.raw), "versionVector: %w");
    } else if (m.key == "contentHash") {
      TW_ASSIGN_OR_RETURN(e.ContentHash, syncstate::ContentHash::ParseJSON(m.raw));
    }
  }
  return e;
}

std::string CatalogJSON(const std::vector<CatalogEntry>& entries) {
  std::vector<std::string> items;
  items.reserve(entries.size());
  for (const auto& e : entries) items.push_back(ToJSON(e));
  return rawjson::Array(items);
}

// A single malformed entry fails the whole catalogue; no partial list is returned.
Result<std::vector<CatalogEntry>> ParseCatalog(std::string_view json) {
  TW_ASSIGN_OR_RETURN(auto items, rawjson::ParseArray(json));
  std::vector<CatalogEntry> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    TW_ASSIGN_OR_RETURN(auto e, ParseCatalogEntry(item));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tw::resources
