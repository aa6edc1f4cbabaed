/*
 * Turns attachment requests into service calls and service errors into HTTP answers. Upload
 * streams a multipart body: parts before the file are read as form values, and the file part goes
 * to the service as an UploadPart, together with a callback that reads the parts after it. Every
 * failed upload drains the body up to a limit before the error is written. Download serves an
 * image variant when the query asks for one and falls back to the stored bytes when the type has
 * no conversion. All errors pass through the kErrors table.
 */
#include "attachments/handlers.hpp"

#include <charconv>

#include "auth/request_values.hpp"
#include "base/log.hpp"
#include "base/rawjson.hpp"
#include "http/multipart.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"

namespace tw::attachments {
namespace {

// Stored files are streamed in reads of at most 256 KiB, fewer at the end.
constexpr size_t kChunk = 256 * 1024;
// A form value (the field key) longer than this is refused.
constexpr size_t kMaxFormValue = 64 * 1024;
// After a failed upload this much of the body is still read, so that a client still
// sending sees the answer instead of a reset connection.
constexpr size_t kDrainLimit = 1 << 20;

// Query values for an image variant; `wanted` tells Download whether to try a variant at all.
struct variantParams {
  std::string format;
  imageDims dims;
  bool wanted = false;
};

// A decimal integer with an optional sign; anything else, or out of range, is 0.
int64_t atoi(std::string_view s) {
  // from_chars takes no leading '+', so it is stripped first: "+12" gives 12, while "12px", "+",
  // "" and values beyond int64 all give 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

std::string trimLower(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Format is trimmed and lowercased, so " PNG " becomes "png".
variantParams readVariantParams(const http::Request& r) {
  variantParams p;
  p.format = trimLower(r.Query("format"));
  std::string scale = r.Query("scale");
  p.dims.Scale = atoi(scale);
  p.dims.Width = atoi(r.Query("width"));
  p.dims.Height = atoi(r.Query("height"));
  // A scale counts once it is present, even if it does not parse ("?scale=x" is wanted with Scale
  // 0), whereas width and height count only when positive.
  p.wanted = !p.format.empty() || !scale.empty() || p.dims.Width > 0 || p.dims.Height > 0;
  return p;
}

// The uploaded name without its extension (kept whole when its only dot comes first).
std::string stem(const std::string& name) {
  // "scan.tiff" gives "scan", "a.b.c" gives "a.b", and ".profile" is kept whole because its dot is
  // at index 0.
  size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

std::string attachmentDisposition(const std::string& fileName) { return Sprintf("attachment; filename=%q", fileName); }

Result<std::string> readFormValue(ByteReader& part) {
  std::string v;
  while (true) {
    // Each read asks for at most one byte past the limit. A value of exactly 65536 bytes is
    // accepted, and byte 65537 fails at once without reading further.
    TW_ASSIGN_OR_RETURN(std::string chunk, part.Read(kMaxFormValue + 1 - v.size()));
    if (chunk.empty()) return v;
    v += chunk;
    if (v.size() > kMaxFormValue) {
      return Unexpected(Error::WithKind(http::ErrMultipart, "multipart: form value too large"));
    }
  }
}

// Reads in 64 KiB steps until about 1 MiB has been read, the body ends, or a read fails; the bytes
// read are discarded.
void drain(http::Request& r) {
  if (!r.bodyReader) return;
  size_t read = 0;
  while (read < kDrainLimit) {
    auto chunk = r.bodyReader->Read(64 * 1024);
    if (!chunk || chunk->empty()) return;
    read += chunk->size();
  }
}

// Refusals decided here rather than by the service.
const Sentinel ErrNoFileField{"missing file field"};

// A third entry replaces the error's text with a fixed message. Without one, the error's own,
// possibly wrapped, text is sent.
const http::ErrorRule kErrors[] = {
    // First: a failed read of the upload is the client's, whatever the service wrapped it in.
    {&http::ErrMultipart, 400},
    {&http::ErrBodyTooLarge, 413, ErrTooLarge.text},
    {&http::ErrClientGone, 400},
    {&ErrAttachmentNotFound, 404, "not found"},
    {&ErrResourceNotFound, 404, "not found"},
    {&ErrForbidden, 403, ErrForbidden.text},
    {&ErrTooLarge, 413, ErrTooLarge.text},
    {&ErrNoConversion, 400, ErrNoConversion.text},
    {&ErrVariantTooLarge, 400},
    {&ErrBadImage, 400},
    {&ErrDrawingRefused, 400},
    {&ErrNoFileField, 400, ErrNoFileField.text},
};

}  // namespace

void writeServiceError(http::ResponseWriter& w, const Error& err) {
  http::WriteServiceError(w, err, kErrors, "attachments");
}

void Handlers::List(http::ResponseWriter& w, http::Request& r) {
  auto list = service_.List(r.ctx, r.Param("id"), auth::CallerOf(r));
  if (!list) return writeServiceError(w, list.error());
  http::WriteJSONText(w, 200, ListJSON(*list));
}

void Handlers::Upload(http::ResponseWriter& w, http::Request& r) {
  // Drains first, so a client still sending the body receives the answer.
  auto fail = [&](const Error& err) {
    drain(r);
    writeServiceError(w, err);
  };
  if (!r.bodyReader) return fail(Error::WithKind(http::ErrMultipart, "multipart: no body"));
  auto boundary = http::MultipartBoundary(r.headers.Get("Content-Type"));
  if (!boundary) return fail(boundary.error());
  http::MultipartReader form(*r.bodyReader, *boundary);

  // The first "fieldKey" value counts, before or after the file; empty means none.
  std::optional<std::string> fieldKey;
  bool fieldKeySeen = false;
  // Only a non-file part named "fieldKey" is read, and only the first one; every other part is
  // skipped unread.
  auto takeValue = [&](http::MultipartReader::Part& p) -> Result<> {
    if (p.FormName() != "fieldKey" || p.HasFileName() || fieldKeySeen) return Ok();
    TW_ASSIGN_OR_RETURN(std::string v, readFormValue(p));
    fieldKeySeen = true;
    if (!v.empty()) fieldKey = std::move(v);
    return Ok();
  };

  while (true) {
    auto next = form.NextPart();
    if (!next) return fail(next.error());
    http::MultipartReader::Part* part = *next;
    // The form ended without a file part.
    if (!part) return fail(ErrNoFileField);
    // A "file" part without a file name is not an upload; takeValue skips it, and the loop moves
    // on.
    if (part->FormName() != "file" || part->FileName().empty()) {
      if (auto taken = takeValue(*part); !taken) return fail(taken.error());
      continue;
    }
    // The callback reads the rest of the form after the file. It returns a key only when the first
    // "fieldKey" came after the file, because one seen before is already passed as the last
    // argument to Upload.
    UploadPart upload{part->FileName(), part->headers().Get("Content-Type"), part,
                      [&]() -> Result<std::optional<std::string>> {
                        bool before = fieldKeySeen;
                        while (true) {
                          TW_ASSIGN_OR_RETURN(http::MultipartReader::Part * p, form.NextPart());
                          if (!p) break;
                          TW_TRY(takeValue(*p));
                        }
                        return before ? std::optional<std::string>() : fieldKey;
                      }};
    auto a = service_.Upload(r.ctx, r.Param("id"), auth::CallerOf(r), upload, fieldKey);
    if (!a) return fail(a.error());
    return http::WriteJSONText(w, 201, ToJSON(*a));
  }
}

void Handlers::Download(http::ResponseWriter& w, http::Request& r) {
  const std::string id = r.Param("fileId");
  const auth::Caller caller = auth::CallerOf(r);
  variantParams vp = readVariantParams(r);
  if (vp.wanted) {
    auto v = service_.DownloadVariant(r.ctx, id, caller, vp.format, vp.dims);
    if (v) {
      const auto& [a, variant] = *v;
      w.Header().Set("Content-Type", variant.Mime);
      // The name takes the variant's extension: "scan.tiff" converted to png is sent as
      // "scan.png".
      w.Header().Set("Content-Disposition", attachmentDisposition(stem(a.OriginalName) + "." + variant.Ext));
      w.Header().Set("X-Content-Type-Options", "nosniff");
      w.WriteHeader(200);
      (void)w.Write(variant.Data);
      return;
    }
    // ErrNoConversion falls through to the stored file unchanged; any other variant error is the
    // answer.
    if (!Is(v.error(), ErrNoConversion)) return writeServiceError(w, v.error());
  }

  auto d = service_.Download(r.ctx, id, caller);
  if (!d) return writeServiceError(w, d.error());
  auto& [a, stream] = *d;
  w.Header().Set("Content-Type", a.MimeType.empty() ? "application/octet-stream" : a.MimeType);
  w.Header().Set("Content-Length", std::to_string(a.SizeBytes));
  w.Header().Set("Content-Disposition", attachmentDisposition(a.OriginalName));
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(200);
  // Reads are capped by what remains of SizeBytes, so at most SizeBytes bytes are sent, even if
  // the stream holds more.
  int64_t left = a.SizeBytes;
  while (left > 0) {
    auto chunk = stream->Read(static_cast<size_t>(std::min<int64_t>(left, kChunk)));
    if (!chunk) {
      // The length is promised already: the connection closes short of it.
      log::Printf("attachments: read stored file %s: %v", a.StoragePath, chunk.error());
      return;
    }
    if (chunk->empty()) {
      log::Printf("attachments: stored file %s ends %d bytes short", a.StoragePath, left);
      return;
    }
    left -= static_cast<int64_t>(chunk->size());
    // Flushing sends the header with its length at once, so that a failure later on
    // cannot pass for a whole file.
    if (!w.Write(*chunk) || !w.Flush()) return;
  }
}

// Always asks for a variant, even with no query values, so a type without conversion answers 400
// here. Only the variant's byte count and dimensions are sent.
void Handlers::Size(http::ResponseWriter& w, http::Request& r) {
  variantParams vp = readVariantParams(r);
  auto v = service_.DownloadVariant(r.ctx, r.Param("fileId"), auth::CallerOf(r), vp.format, vp.dims);
  if (!v) return writeServiceError(w, v.error());
  const imageVariantResult& variant = v->second;
  rawjson::ObjectWriter o;
  o.Int("bytes", static_cast<int64_t>(variant.Data.size())).Int("width", variant.Width).Int("height", variant.Height);
  http::WriteJSONText(w, 200, std::move(o).Finish());
}

void Handlers::Delete(http::ResponseWriter& w, http::Request& r) {
  auto done = service_.Delete(r.ctx, r.Param("fileId"), auth::CallerOf(r));
  if (!done) return writeServiceError(w, done.error());
  // Success has no body.
  w.WriteHeader(204);
}

}  // namespace tw::attachments
