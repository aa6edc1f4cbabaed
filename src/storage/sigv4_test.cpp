// Signature Version 4 against the worked examples published for S3 (GET Object with a
// range, and a bucket listing with a query), which fix every step of the algorithm.
#include "storage/sigv4.hpp"

#include <gtest/gtest.h>

namespace tw::storage::sigv4 {
namespace {

const Credentials kCreds{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3"};
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kDate = "20130524T000000Z";

TEST(SigV4, GetObjectExample) {
  Request r{.method = "GET",
            .path = "/test.txt",
            .query = {},
            .headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                        {"Range", "bytes=0-9"},
                        {"x-amz-content-sha256", kEmptyHash},
                        {"x-amz-date", kDate}},
            .payloadHash = kEmptyHash};
  EXPECT_EQ(CanonicalRequest(r),
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:" +
                kEmptyHash + "\nx-amz-date:" + kDate + "\n\nhost;range;x-amz-content-sha256;x-amz-date\n" + kEmptyHash);
  EXPECT_EQ(StringToSign(kCreds, r, kDate),
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  EXPECT_EQ(Authorization(kCreds, r, kDate),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, ListObjectsExampleWithQuery) {
  Request r{.method = "GET",
            .path = "/",
            .query = {{"prefix", "J"}, {"max-keys", "2"}},
            .headers = {{"x-amz-date", kDate},
                        {"host", "examplebucket.s3.amazonaws.com"},
                        {"x-amz-content-sha256", kEmptyHash}},
            .payloadHash = kEmptyHash};
  EXPECT_EQ(CanonicalQuery(r), "max-keys=2&prefix=J");
  EXPECT_EQ(Authorization(kCreds, r, kDate),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
            "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(SigV4, EncodingAndCanonicalForms) {
  EXPECT_EQ(URIEncode("a b/c~d_e.f-g+h*%", true), "a%20b/c~d_e.f-g%2Bh%2A%25");
  EXPECT_EQ(URIEncode("a/b", false), "a%2Fb");
  EXPECT_EQ(URIEncode("\xC3\xA9", false), "%C3%A9");
  Request r{.method = "POST",
            .path = "/b/k",
            .query = {{"uploads", ""}, {"uploadId", "x y"}},
            .headers = {{"X-Amz-Meta-Note", "  two   blanks  "}},
            .payloadHash = "UNSIGNED-PAYLOAD"};
  EXPECT_EQ(CanonicalQuery(r), "uploadId=x%20y&uploads=");
  EXPECT_EQ(CanonicalRequest(r),
            "POST\n/b/k\nuploadId=x%20y&uploads=\nx-amz-meta-note:two blanks\n\nx-amz-meta-note\nUNSIGNED-PAYLOAD");
  EXPECT_EQ(SHA256Hex(""), kEmptyHash);
}

}  // namespace
}  // namespace tw::storage::sigv4
