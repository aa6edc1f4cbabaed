// AWS Signature Version 4 for requests to an S3-compatible store: the canonical request,
// the string to sign, the derived signing key and the Authorization header.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::storage::sigv4 {

struct Credentials {
  std::string accessKey;
  std::string secretKey;
  std::string region;
  std::string service = "s3";
};

struct Request {
  std::string method;
  std::string path;                                          // already encoded, as sent ("/bucket/key")
  std::vector<std::pair<std::string, std::string>> query;    // names and values not yet encoded
  std::vector<std::pair<std::string, std::string>> headers;  // the headers to sign, as sent
  std::string payloadHash;                                   // lowercase hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
};

// RFC 3986 encoding: everything but A-Z a-z 0-9 - . _ ~ as %XX (upper case); "/" kept
// when `keepSlash`.
std::string URIEncode(std::string_view s, bool keepSlash);

// The query in canonical form (sorted, encoded, "name=" for an empty value); also what
// goes into the URL, so the two never differ.
std::string CanonicalQuery(const Request& r);

std::string CanonicalRequest(const Request& r);

// `amzDate` is the request time as in the x-amz-date header: 20130524T000000Z.
std::string StringToSign(const Credentials& c, const Request& r, std::string_view amzDate);

// "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=...".
std::string Authorization(const Credentials& c, const Request& r, std::string_view amzDate);

std::string SHA256Hex(std::string_view data);

}  // namespace tw::storage::sigv4
