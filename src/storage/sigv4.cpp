#include "storage/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>

#include "base/encoding.hpp"
#include "base/percent_encoding.hpp"

namespace tw::storage::sigv4 {
namespace {

std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Leading and trailing blanks removed, inner runs of blanks reduced to one.
std::string trimValue(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> canonicalHeaders(const Request& r) {
  std::vector<std::pair<std::string, std::string>> h;
  for (const auto& [name, value] : r.headers) h.emplace_back(lower(name), trimValue(value));
  std::sort(h.begin(), h.end());
  return h;
}

std::string signedHeaders(const std::vector<std::pair<std::string, std::string>>& h) {
  std::string out;
  for (const auto& [name, value] : h) {
    if (!out.empty()) out += ';';
    out += name;
  }
  return out;
}

std::string scope(const Credentials& c, std::string_view amzDate) {
  return std::string(amzDate.substr(0, 8)) + "/" + c.region + "/" + c.service + "/aws4_request";
}

}  // namespace

std::string URIEncode(std::string_view s, bool keepSlash) { return PercentEncode(s, keepSlash); }

std::string SHA256Hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::string CanonicalQuery(const Request& r) {
  std::vector<std::pair<std::string, std::string>> q;
  for (const auto& [name, value] : r.query) q.emplace_back(URIEncode(name, false), URIEncode(value, false));
  std::sort(q.begin(), q.end());
  std::string out;
  for (const auto& [name, value] : q) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

std::string CanonicalRequest(const Request& r) {
  auto headers = canonicalHeaders(r);
  std::string out = r.method + "\n" + r.path + "\n" + CanonicalQuery(r) + "\n";
  for (const auto& [name, value] : headers) out += name + ":" + value + "\n";
  out += "\n" + signedHeaders(headers) + "\n" + r.payloadHash;
  return out;
}

std::string StringToSign(const Credentials& c, const Request& r, std::string_view amzDate) {
  return "AWS4-HMAC-SHA256\n" + std::string(amzDate) + "\n" + scope(c, amzDate) + "\n" + SHA256Hex(CanonicalRequest(r));
}

std::string Authorization(const Credentials& c, const Request& r, std::string_view amzDate) {
  std::string key = hmac("AWS4" + c.secretKey, amzDate.substr(0, 8));
  key = hmac(key, c.region);
  key = hmac(key, c.service);
  key = hmac(key, "aws4_request");
  std::string signature = HexEncode(hmac(key, StringToSign(c, r, amzDate)));
  return "AWS4-HMAC-SHA256 Credential=" + c.accessKey + "/" + scope(c, amzDate) +
         ", SignedHeaders=" + signedHeaders(canonicalHeaders(r)) + ", Signature=" + signature;
}

}  // namespace tw::storage::sigv4
