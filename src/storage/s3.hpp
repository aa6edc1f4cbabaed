// The S3 backend: one bucket of an S3-compatible object store, requests signed with
// Signature Version 4. The object name is the storage key itself.
//
// Saves of unknown length are uploaded in parts while the source is read, one part
// buffered at a time; downloads are streamed. Every request has a connect timeout and
// fails when the connection stalls for a minute; cancelling the caller's context stops a
// transfer between chunks. Holds no lock: thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "storage/backend.hpp"
#include "storage/sigv4.hpp"

namespace tw::storage {

struct HttpCall;

// One page of the multipart uploads a bucket holds that were begun and never completed
// or aborted.
struct MultipartListing {
  struct Upload {
    std::string key;
    std::string uploadID;
    Time initiated;
  };
  std::vector<Upload> uploads;  // entries whose start time does not parse are left out
  bool truncated = false;
  std::string nextKeyMarker, nextUploadIDMarker;
};
// Reads the answer to ListMultipartUploads.
Result<MultipartListing> ParseMultipartListing(std::string_view xml);

struct S3Config {
  std::string endpoint;  // host with an optional port: "s3.amazonaws.com", "127.0.0.1:9000"
  std::string region;
  std::string bucket;
  std::string accessKey;
  std::string secretKey;
  bool useSSL = true;
  // Path-style addressing (/bucket/key) always; otherwise virtual-host addressing
  // (bucket.endpoint/key) where the bucket name and the endpoint allow it.
  bool pathStyle = false;
  std::string caFile;          // trust anchors instead of the system's (tests)
  size_t partSize = 8u << 20;  // raised to the 5 MiB the protocol requires
};

class S3Backend final : public Backend {
 public:
  // Use NewS3Backend, which checks the bucket.
  S3Backend(S3Config cfg, bool virtualHost);

  Result<> Delete(const Context& ctx, const std::string& key) override;
  Result<std::unique_ptr<ByteSource>> Open(const Context& ctx, const std::string& key) override;
  // Sources shorter than one part go up in a single request; longer ones as a multipart
  // upload that is aborted when anything fails, so no object appears.
  Result<int64_t> Save(const Context& ctx, const std::string& key, ByteSource& src) override;

  // Aborts the unfinished multipart uploads of generated keys (IsGeneratedKey) begun
  // before `before`: the parts a save interrupted by a crash left in the bucket, unseen
  // and still billed. Uploads of other keys belong to someone else and are left. Returns
  // how many were aborted.
  Result<int> AbortUnfinishedUploads(const Context& ctx, Time before);

  const std::string& bucket() const { return cfg_.bucket; }
  bool virtualHost() const { return virtualHost_; }

  // Part of construction, public for NewS3Backend.
  Result<bool> BucketExists(const Context& ctx);
  Result<> CreateBucket(const Context& ctx);

  struct Call;

 private:
  HttpCall prepare(const Call& call) const;
  Result<int64_t> putObject(const Context& ctx, const std::string& key, std::string_view body);
  Result<std::string> createUpload(const Context& ctx, const std::string& key);
  Result<std::string> uploadPart(const Context& ctx, const std::string& key, const std::string& uploadID, int number,
                                 std::string_view body);
  Result<> completeUpload(const Context& ctx, const std::string& key, const std::string& uploadID,
                          const std::vector<std::string>& etags);
  Result<> abortUpload(const Context& ctx, const std::string& key, const std::string& uploadID);

  const S3Config cfg_;
  const bool virtualHost_;
  const sigv4::Credentials creds_;
};

// Builds the backend and makes sure the bucket exists, creating it in the region when
// it does not. Failures: "storage: create s3 client: %w", "storage: check bucket %q: %w",
// "storage: create bucket %q: %w".
Result<std::unique_ptr<S3Backend>> NewS3Backend(const Context& ctx, const S3Config& cfg);

}  // namespace tw::storage
