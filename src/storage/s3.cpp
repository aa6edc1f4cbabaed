/*
 * Object storage over S3-style HTTP requests signed with SigV4. NewS3Backend checks the endpoint,
 * chooses between addressing the bucket as a host prefix or as the first path element, and makes
 * sure the bucket exists. Each operation builds a Call, prepare turns it into a signed HttpCall,
 * and Perform or Transfer sends it, with statusError turning error answers into Errors. Save
 * streams a ByteSource as a single PUT when it fits in one part, and otherwise as a multipart
 * upload that is aborted on failure. AbortUnfinishedUploads pages through the listing of open
 * uploads and aborts the stale ones.
 */
#include "storage/s3.hpp"

#include <arpa/inet.h>
#include <strings.h>

#include <chrono>
#include <ctime>

#include "base/file.hpp"
#include "base/log.hpp"
#include "storage/transfer.hpp"

namespace tw::storage {

using namespace std::chrono_literals;

namespace {

// 5 << 20 is 5 MiB, the smallest part S3 accepts for any part of a multipart upload except the
// last; Save never uses a smaller part size.
constexpr size_t kMinPartSize = 5u << 20;
// Part numbers run from 1 to 10000, so one object can be at most kMaxParts times the part size.
constexpr int kMaxParts = 10000;
constexpr std::chrono::seconds kRequestTimeout = 60s;
// Used by the calls that carry or assemble large bodies, in place of the 60-second default.
constexpr std::chrono::seconds kPartTimeout = 15min;
constexpr size_t kReadChunk = 1 << 20;

// The endpoint without its port, or "" when it is not a bare host[:port].
std::string hostOf(const std::string& endpoint) {
  // Any of these characters means a URL or credentials were given instead of a bare host. A
  // bracketed IPv6 host such as "[::1]:9000" gives "::1", and "host:9000" gives "host".
  if (endpoint.empty() || endpoint.find_first_of("/?#@ \t\r\n") != std::string::npos) return "";
  if (endpoint[0] == '[') {
    size_t close = endpoint.find(']');
    if (close == std::string::npos) return "";
    return endpoint.substr(1, close - 1);
  }
  size_t colon = endpoint.find(':');
  if (colon == std::string::npos) return endpoint;
  // A second colon without brackets is an IPv6 literal that has no brackets, which is rejected
  // because it cannot be told apart from a port.
  if (endpoint.find(':', colon + 1) != std::string::npos) return "";
  return endpoint.substr(0, colon);
}

bool isIP(const std::string& host) {
  unsigned char buf[16];
  // Both families are tried; the 16-byte buffer is large enough for an IPv6 address.
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Whether `bucket.endpoint` can name the bucket: a DNS label sequence, and without dots
// under TLS, where a wildcard certificate covers one label only.
bool dnsCompatible(const std::string& bucket, bool tls) {
  // Length 3 to 63, and not shaped like an IP address. Lowercase letters and digits are allowed
  // anywhere, a hyphen only inside, and a dot only inside, never next to another dot, and only
  // without TLS. "my.bucket" passes without TLS and fails with it.
  if (bucket.size() < 3 || bucket.size() > 63 || isIP(bucket)) return false;
  for (size_t i = 0; i < bucket.size(); ++i) {
    char c = bucket[i];
    bool edge = i == 0 || i + 1 == bucket.size();
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
    if (c == '-' && !edge) continue;
    // bucket[i + 1] is in range here because edge is false.
    if (c == '.' && !edge && !tls && bucket[i - 1] != '.' && bucket[i + 1] != '.') continue;
    return false;
  }
  return true;
}

std::string amzDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  // The compact UTC form used both in x-amz-date and in the signature scope; prepare reads the
  // clock once so that the two always match.
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string xmlUnescape(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  // Only these five named entities are decoded; numeric references and a lone '&' are copied
  // unchanged.
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    if (s[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (s.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// Escapes only what element text needs; quotes pass through because the output never goes into an
// attribute.
std::string xmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The text of the first <tag> element; S3's answers are flat enough for this.
std::string xmlText(std::string_view body, std::string_view tag) {
  // The opening tag must appear exactly as "<tag>", with no attributes. A missing element and an
  // empty one both give "".
  std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  size_t start = body.find(open);
  if (start == std::string_view::npos) return "";
  start += open.size();
  size_t end = body.find(close, start);
  if (end == std::string_view::npos) return "";
  return xmlUnescape(body.substr(start, end - start));
}

// The failure an error answer describes; a missing key or bucket has kind ErrNotExist.
Error statusError(long status, std::string_view body) {
  std::string code = xmlText(body, "Code"), message = xmlText(body, "Message");
  std::string text = Sprintf("status %d", status);
  if (!code.empty()) text += ": " + code;
  if (!message.empty()) text += ": " + message;
  // A 404 is marked ErrNotExist so that callers can tell a missing key or bucket apart from other
  // failures; the text reads like "status 404: NoSuchKey: ...".
  if (status == 404) return Error::WithKind(ErrNotExist, text);
  return Error::New(text);
}

// Reads up to `max` bytes (fewer only at the end of the source).
Result<> fill(const Context& ctx, ByteSource& src, std::string& buf, size_t max, bool* eof) {
  buf.clear();
  *eof = false;
  while (buf.size() < max) {
    TW_TRY(ctx.Err());
    // Asks for at most 1 MiB at a time, and never more than the room left. A source that ends
    // exactly at max leaves eof false, so the caller only learns of the end on its next fill,
    // which then comes back empty.
    TW_ASSIGN_OR_RETURN(std::string chunk, src.Read(std::min(kReadChunk, max - buf.size())));
    if (chunk.empty()) {
      *eof = true;
      break;
    }
    buf += chunk;
  }
  return Ok();
}

}  // namespace

// A request description that prepare signs. body is a view, so the buffer it refers to must
// outlive the request.
struct S3Backend::Call {
  Call(std::string m, std::string k = "") : method(std::move(m)), key(std::move(k)) {}
  // A request with a body, even an empty one.
  Call& Body(std::string_view b, std::string type = "") {
    body = b;
    // sendBody marks that a body goes out even when it is empty, as in CreateBucket's PUT for
    // us-east-1.
    sendBody = true;
    contentType = std::move(type);
    return *this;
  }

  std::string method;
  std::string key;  // "" for the bucket itself
  std::vector<std::pair<std::string, std::string>> query;
  std::string_view body;
  bool sendBody = false;
  std::string contentType;
  std::chrono::seconds timeout = kRequestTimeout;
};

S3Backend::S3Backend(S3Config cfg, bool virtualHost)
    : cfg_(std::move(cfg)), virtualHost_(virtualHost), creds_{cfg_.accessKey, cfg_.secretKey, cfg_.region, "s3"} {}

HttpCall S3Backend::prepare(const Call& call) const {
  // Virtual-host style puts the bucket in the host name and path-style puts it first in the path,
  // so for bucket b and key k the URLs end in "/k" and "/b/k".
  std::string host = virtualHost_ ? cfg_.bucket + "." + cfg_.endpoint : cfg_.endpoint;
  sigv4::Request req;
  req.method = call.method;
  std::string encodedKey = sigv4::URIEncode(call.key, false);
  if (virtualHost_) {
    req.path = "/" + encodedKey;
  } else {
    req.path = "/" + sigv4::URIEncode(cfg_.bucket, false) + (call.key.empty() ? "" : "/" + encodedKey);
  }
  req.query = call.query;
  // The hash covers the exact bytes sent, including the empty body. It is signed as
  // x-amz-content-sha256, so the store can check the payload.
  req.payloadHash = sigv4::SHA256Hex(call.body);
  std::string date = amzDate();
  req.headers = {{"Host", host}, {"x-amz-date", date}, {"x-amz-content-sha256", req.payloadHash}};
  if (!call.contentType.empty()) req.headers.emplace_back("Content-Type", call.contentType);

  HttpCall out;
  out.method = call.method;
  out.url = (cfg_.useSSL ? "https://" : "http://") + host + req.path;
  // The URL uses the same canonical query string that was signed, so the two cannot differ in
  // order or encoding.
  std::string query = sigv4::CanonicalQuery(req);
  if (!query.empty()) out.url += "?" + query;
  for (const auto& [name, value] : req.headers) out.headers.push_back(name + ": " + value);
  out.headers.push_back("Authorization: " + sigv4::Authorization(creds_, req, date));
  out.body = call.body;
  out.sendBody = call.sendBody;
  out.timeout = call.timeout;
  out.caFile = cfg_.caFile;
  return out;
}

Result<bool> S3Backend::BucketExists(const Context& ctx) {
  // A HEAD on the bucket path. Statuses other than 200 and 404, such as 403, become errors rather
  // than a false result.
  TW_ASSIGN_OR_RETURN(HttpReply r, Perform(ctx, prepare(Call("HEAD"))));
  if (r.status == 200) return true;
  if (r.status == 404) return false;
  return Unexpected(statusError(r.status, r.body));
}

Result<> S3Backend::CreateBucket(const Context& ctx) {
  std::string body;
  // us-east-1 is the default location and must not be named.
  if (!cfg_.region.empty() && cfg_.region != "us-east-1") {
    body = "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
           xmlEscape(cfg_.region) + "</LocationConstraint></CreateBucketConfiguration>";
  }
  Call call("PUT");
  call.Body(body, body.empty() ? "" : "application/xml");
  TW_ASSIGN_OR_RETURN(HttpReply r, Perform(ctx, prepare(call)));
  if (r.status == 200) return Ok();
  // Created by a second node between the check and here.
  if (r.status == 409 && xmlText(r.body, "Code") == "BucketAlreadyOwnedByYou") return Ok();
  return Unexpected(statusError(r.status, r.body));
}

Result<> S3Backend::Delete(const Context& ctx, const std::string& key) {
  TW_TRY(CheckKey(key));
  auto r = Perform(ctx, prepare(Call("DELETE", key)));
  if (!r) return Unexpected(Errorf("s3 delete %s: %w", key, r.error()));
  // 404 counts as success, so deleting a missing key, or deleting one twice, is not an error.
  if (r->status == 200 || r->status == 204 || r->status == 404) return Ok();
  return Unexpected(Errorf("s3 delete %s: %w", key, statusError(r->status, r->body)));
}

Result<std::unique_ptr<ByteSource>> S3Backend::Open(const Context& ctx, const std::string& key) {
  TW_TRY(CheckKey(key));
  Call call("GET", key);
  // Replaces the 60-second default, since the stream may be read for as long as the caller needs.
  call.timeout = 0s;
  TW_ASSIGN_OR_RETURN(std::unique_ptr<Transfer> t, Transfer::Start(ctx, prepare(call)), "s3 get %s: %w", key);
  if (t->status() == 200) return std::unique_ptr<ByteSource>(std::move(t));
  // Up to 64 KiB of the error body is read for the message; if that read fails, the status alone
  // is reported.
  auto body = t->ReadAll(64 * 1024);
  return Unexpected(Errorf("s3 get %s: %w", key, statusError(t->status(), body ? *body : "")));
}

Result<int64_t> S3Backend::putObject(const Context& ctx, const std::string& key, std::string_view body) {
  Call call("PUT", key);
  call.Body(body, "application/octet-stream").timeout = kPartTimeout;
  TW_ASSIGN_OR_RETURN(HttpReply r, Perform(ctx, prepare(call)));
  if (r.status != 200) return Unexpected(statusError(r.status, r.body));
  // The store returned 200, so the whole body was accepted and its size is the count saved.
  return static_cast<int64_t>(body.size());
}

Result<std::string> S3Backend::createUpload(const Context& ctx, const std::string& key) {
  Call call("POST", key);
  // An empty body is still sent with this POST, because sendBody is set. The UploadId in the
  // answer ties the later parts, and the final complete or abort, to this upload.
  call.Body("", "application/octet-stream").query = {{"uploads", ""}};
  TW_ASSIGN_OR_RETURN(HttpReply r, Perform(ctx, prepare(call)));
  if (r.status != 200) return Unexpected(statusError(r.status, r.body));
  std::string id = xmlText(r.body, "UploadId");
  if (id.empty()) return Unexpected(Error::New("no UploadId in the answer to starting a multipart upload"));
  return id;
}

Result<std::string> S3Backend::uploadPart(const Context& ctx, const std::string& key, const std::string& uploadID,
                                          int number, std::string_view body) {
  Call call("PUT", key);
  call.Body(body).timeout = kPartTimeout;
  call.query = {{"partNumber", std::to_string(number)}, {"uploadId", uploadID}};
  TW_ASSIGN_OR_RETURN(HttpReply r, Perform(ctx, prepare(call)));
  if (r.status != 200) return Unexpected(statusError(r.status, r.body));
  for (const auto& [name, value] : r.headers) {
    // Header names are matched without regard to case, and the ETag value is kept exactly as
    // given, because completeUpload sends it back.
    if (strcasecmp(name.c_str(), "ETag") == 0 && !value.empty()) return value;
  }
  return Unexpected(Errorf("no ETag in the answer to part %d", number));
}

Result<> S3Backend::completeUpload(const Context& ctx, const std::string& key, const std::string& uploadID,
                                   const std::vector<std::string>& etags) {
  std::string body = "<CompleteMultipartUpload>";
  for (size_t i = 0; i < etags.size(); ++i) {
    body +=
        "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + xmlEscape(etags[i]) + "</ETag></Part>";
  }
  body += "</CompleteMultipartUpload>";
  Call call("POST", key);
  call.Body(body, "application/xml").timeout = kPartTimeout;
  call.query = {{"uploadId", uploadID}};
  TW_ASSIGN_OR_RETURN(HttpReply r, Perform(ctx, prepare(call)));
  // A failure may also come as 200 with an <Error> document, after the store has
  // spent a while joining the parts.
  if (r.status != 200 || r.body.find("<Error>") != std::string::npos) {
    return Unexpected(statusError(r.status, r.body));
  }
  return Ok();
}

Result<> S3Backend::abortUpload(const Context& ctx, const std::string& key, const std::string& uploadID) {
  Call call("DELETE", key);
  call.query = {{"uploadId", uploadID}};
  TW_ASSIGN_OR_RETURN(HttpReply r, Perform(ctx, prepare(call)));
  // 404 means the upload is already gone, which is the result an abort wants.
  if (r.status != 204 && r.status != 200 && r.status != 404) return Unexpected(statusError(r.status, r.body));
  return Ok();
}

Result<int> S3Backend::AbortUnfinishedUploads(const Context& ctx, Time before) {
  int aborted = 0;
  std::string keyMarker, uploadIDMarker;
  for (;;) {
    Call call("GET");
    call.query = {{"uploads", ""}};
    if (!keyMarker.empty()) call.query.emplace_back("key-marker", keyMarker);
    if (!uploadIDMarker.empty()) call.query.emplace_back("upload-id-marker", uploadIDMarker);
    TW_ASSIGN_OR_RETURN(HttpReply r, Perform(ctx, prepare(call)), "s3 list multipart uploads: %w");
    if (r.status != 200) return Unexpected(Errorf("s3 list multipart uploads: %w", statusError(r.status, r.body)));
    TW_ASSIGN_OR_RETURN(MultipartListing page, ParseMultipartListing(r.body), "s3 list multipart uploads: %w");
    for (const MultipartListing::Upload& u : page.uploads) {
      // Only keys that pass IsGeneratedKey and uploads started before `before` are aborted, so
      // recent uploads that may still be running are left alone. The first failed abort ends the
      // sweep with an error, and the count so far is not returned.
      if (!IsGeneratedKey(u.key) || u.initiated >= before) continue;
      TW_TRY(abortUpload(ctx, u.key, u.uploadID), "s3 abort upload of %s: %w", u.key);
      ++aborted;
    }
    // A store that says "truncated" without saying where to go on would be asked for
    // the same page forever.
    if (!page.truncated || (page.nextKeyMarker.empty() && page.nextUploadIDMarker.empty()) ||
        (page.nextKeyMarker == keyMarker && page.nextUploadIDMarker == uploadIDMarker)) {
      return aborted;
    }
    keyMarker = page.nextKeyMarker;
    uploadIDMarker = page.nextUploadIDMarker;
  }
}

Result<MultipartListing> ParseMultipartListing(std::string_view xml) {
  if (xml.find("<ListMultipartUploadsResult") == std::string_view::npos) {
    return Unexpected(Error::New("not a ListMultipartUploadsResult document"));
  }
  MultipartListing out;
  constexpr std::string_view kOpen = "<Upload>", kClose = "</Upload>";
  size_t at = 0;
  for (;;) {
    size_t start = xml.find(kOpen, at);
    if (start == std::string_view::npos) break;
    size_t end = xml.find(kClose, start);
    if (end == std::string_view::npos) return Unexpected(Error::New("unterminated Upload element"));
    std::string_view entry = xml.substr(start, end - start);
    // Searching resumes after this entry's closing tag, so each Upload is read once.
    at = end + kClose.size();
    auto initiated = ParseTime(xmlText(entry, "Initiated"));
    MultipartListing::Upload u{xmlText(entry, "Key"), xmlText(entry, "UploadId"), Time{}};
    // Entries without a key, an upload id or a readable start time are skipped rather than failing
    // the whole page.
    if (!initiated || u.key.empty() || u.uploadID.empty()) continue;
    u.initiated = *initiated;
    out.uploads.push_back(std::move(u));
  }
  // No entry holds elements of these names, so their first occurrence is the page's own.
  out.truncated = xmlText(xml, "IsTruncated") == "true";
  out.nextKeyMarker = xmlText(xml, "NextKeyMarker");
  out.nextUploadIDMarker = xmlText(xml, "NextUploadIdMarker");
  return out;
}

Result<int64_t> S3Backend::Save(const Context& ctx, const std::string& key, ByteSource& src) {
  TW_TRY(CheckKey(key));
  // A configured part size below 5 MiB is raised to 5 MiB.
  const size_t partSize = std::max(cfg_.partSize, kMinPartSize);
  std::string part;
  part.reserve(partSize);
  bool eof = false;
  TW_TRY(fill(ctx, src, part, partSize, &eof), "s3 put %s: %w", key);
  // The source ended inside the first part, so one PUT is enough and no upload id is created.
  if (eof) {
    TW_ASSIGN_OR_RETURN(int64_t n, putObject(ctx, key, part), "s3 put %s: %w", key);
    return n;
  }

  // Example with an 8 MiB part size and a 20 MiB source: the first fill leaves eof false, and the
  // parts go out as 8, 8 and 4 MiB. The last fill hits the end and sets eof, so the loop breaks
  // after the third part and total is 20 MiB.
  TW_ASSIGN_OR_RETURN(std::string uploadID, createUpload(ctx, key), "s3 put %s: %w", key);
  std::vector<std::string> etags;
  int64_t total = 0;
  auto uploaded = [&]() -> Result<> {
    // Every part but the last is full; the last may be empty only when it is the first.
    while (!part.empty()) {
      // The check comes before the upload, so a source needing part 10001 fails here and the
      // upload is aborted.
      if (static_cast<int>(etags.size()) == kMaxParts) {
        return Unexpected(Errorf("more than %d parts of %d bytes", kMaxParts, partSize));
      }
      TW_ASSIGN_OR_RETURN(std::string etag, uploadPart(ctx, key, uploadID, static_cast<int>(etags.size()) + 1, part));
      etags.push_back(std::move(etag));
      total += static_cast<int64_t>(part.size());
      if (eof) break;
      TW_TRY(fill(ctx, src, part, partSize, &eof));
    }
    // A cancelled context stops before the completion step, so no object is assembled and the
    // upload is aborted below.
    TW_TRY(ctx.Err());
    return completeUpload(ctx, key, uploadID, etags);
  }();
  if (!uploaded) {
    // The caller's context may be the reason for stopping, so the abort runs on its own.
    if (auto aborted = abortUpload(Context::Background(), key, uploadID); !aborted) {
      log::Printf("storage: abort upload of %s: %v", key, aborted.error());
    }
    return Unexpected(Errorf("s3 put %s: %w", key, uploaded.error()));
  }
  return total;
}

Result<std::unique_ptr<S3Backend>> NewS3Backend(const Context& ctx, const S3Config& cfg) {
  std::string host = hostOf(cfg.endpoint);
  if (host.empty()) {
    return Unexpected(Errorf("storage: create s3 client: %w",
                             Errorf("endpoint %q is not a host name with an optional port", cfg.endpoint)));
  }
  if (cfg.bucket.empty()) {
    return Unexpected(Errorf("storage: create s3 client: %w", Error::New("no bucket name")));
  }
  // Virtual-host addressing is used only when path style is not asked for, the host is a name
  // other than localhost, and the bucket is a valid DNS label sequence for the chosen transport;
  // otherwise the bucket goes in the path.
  bool virtualHost = !cfg.pathStyle && !isIP(host) && host != "localhost" && dnsCompatible(cfg.bucket, cfg.useSSL);
  auto backend = std::make_unique<S3Backend>(cfg, virtualHost);
  TW_ASSIGN_OR_RETURN(bool exists, backend->BucketExists(ctx), "storage: check bucket %q: %w", cfg.bucket);
  // A bucket created by another node after the existence check is handled inside CreateBucket.
  if (!exists) TW_TRY(backend->CreateBucket(ctx), "storage: create bucket %q: %w", cfg.bucket);
  return backend;
}

}  // namespace tw::storage
