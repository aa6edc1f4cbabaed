// Attachments: files bound to a resource, loose or to one of its file fields, whose bytes
// live in the storage backend and whose rows live in the table `attachments`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::attachments {

inline const Sentinel ErrAttachmentNotFound{"attachment not found"};
inline const Sentinel ErrForbidden{"forbidden"};
inline const Sentinel ErrTooLarge{"file exceeds maximum upload size"};
inline const Sentinel ErrNoConversion{"attachments: file type does not support image conversion"};
// Image variants refused for their size (answered 400 with the error's own text).
inline const Sentinel ErrVariantTooLarge{"attachments: image too large to convert"};
// An image variant whose source does not decode (answered 400).
inline const Sentinel ErrBadImage{"attachments: image cannot be decoded"};
// An SVG that embeds images or refers to other files: not rasterised (answered 400).
inline const Sentinel ErrDrawingRefused{"attachments: drawing cannot be converted"};

// The largest file an upload may carry: 200 MiB.
inline constexpr int64_t kMaxUploadBytes = 209715200;

struct Attachment {
  std::string ID;
  std::string ResourceID;
  std::string StoragePath;  // never sent
  std::string OriginalName;
  int64_t SizeBytes = 0;
  std::string MimeType;
  std::string UploadedBy;
  Time UploadedAt;
  std::optional<std::string> FieldKey;
  std::string ContentHash;  // SHA-256 bytes; empty when unknown
};

// The JSON of one attachment and of a list (always an array).
std::string ToJSON(const Attachment& a);
std::string ListJSON(const std::vector<Attachment>& list);

}  // namespace tw::attachments
