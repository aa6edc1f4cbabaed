// Serving bytes held in memory as a file: content type by extension, an ETag with
// If-None-Match, and single byte ranges (with If-Range).
#pragma once

#include <string>
#include <string_view>

#include "http/request.hpp"

namespace tw::http {

// "text/html; charset=utf-8" for "index.html"; "application/octet-stream" when unknown.
std::string ContentTypeFor(std::string_view name);

// A strong validator for content: a quoted prefix of its SHA-256.
std::string ETagFor(std::string_view content);

// Answers GET or HEAD with the content (200, 206, 304 or 416). Cache-Control and the like
// are the caller's to set beforehand.
void ServeContent(ResponseWriter& w, const Request& r, std::string_view content, std::string_view contentType,
                  std::string_view etag);

}  // namespace tw::http
