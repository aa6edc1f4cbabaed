/*
 * Writes attachments as JSON objects. The storage path is never written, fieldKey appears only
 * when set, and contentHash appears Base64-encoded only when known.
 */
#include "attachments/model.hpp"

#include "base/encoding.hpp"
#include "base/rawjson.hpp"

namespace tw::attachments {

std::string ToJSON(const Attachment& a) {
  rawjson::ObjectWriter w;
  w.String("id", a.ID)
      .String("resourceId", a.ResourceID)
      .String("originalName", a.OriginalName)
      .Int("sizeBytes", a.SizeBytes)
      .String("mimeType", a.MimeType)
      .String("uploadedBy", a.UploadedBy)
      .String("uploadedAt", FormatTime(a.UploadedAt));
  if (a.FieldKey) w.String("fieldKey", *a.FieldKey);
  if (!a.ContentHash.empty()) w.String("contentHash", Base64Encode(a.ContentHash));
  return std::move(w).Finish();
}

// An empty list still yields an empty JSON array.
std::string ListJSON(const std::vector<Attachment>& list) {
  std::vector<std::string> items;
  items.reserve(list.size());
  for (const auto& a : list) items.push_back(ToJSON(a));
  return rawjson::Array(items);
}

}  // namespace tw::attachments
