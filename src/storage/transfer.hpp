// One HTTP exchange over libcurl, driven step by step so that a response body can be
// read in chunks as the caller wants them: the download pauses while the caller's buffer
// is full, so memory stays bounded however large the body is. Used by the S3 backend.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/backend.hpp"

namespace tw::storage {

struct HttpCall {
  std::string method;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string_view body;             // must outlive the transfer
  bool sendBody = false;
  // Longest time the whole exchange may take; zero for none (streamed downloads, which
  // may wait on their reader). A stalled connection fails after a minute either way.
  std::chrono::seconds timeout{0};
  std::string caFile;  // trust anchors instead of the system's; "" for the system's
};

class Transfer final : public ByteSource {
 public:
  // Sends the request and returns once the response's status and headers are in.
  static Result<std::unique_ptr<Transfer>> Start(const Context& ctx, const HttpCall& call);
  ~Transfer() override;

  long status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const;
  // The first header of that name (any case), or "".
  std::string Header(std::string_view name) const;

  // The body, in chunks of at most `max` bytes.
  Result<std::string> Read(size_t max) override;
  // The rest of the body, failing when it is longer than `limit`.
  Result<std::string> ReadAll(size_t limit);

  struct Impl;

 private:
  explicit Transfer(std::unique_ptr<Impl> impl);
  Result<> step();

  std::unique_ptr<Impl> impl_;
  long status_ = 0;
};

// Start and ReadAll in one: for exchanges whose answer is small (XML, or nothing).
struct HttpReply {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};
Result<HttpReply> Perform(const Context& ctx, const HttpCall& call, size_t maxBody = 1 << 20);

}  // namespace tw::storage
