// A ResponseWriter that keeps the answer in memory, for handler and router tests.
#pragma once

#include <string>

#include "http/request.hpp"

namespace tw::testing {

// Records a handler's response in public fields for tests to inspect. The first WriteHeader fixes
// the status, and Write and Push set 200 when none was set, so any later WriteHeader is ignored.
// Written reports whether a status exists.
class Recorder : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers; }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  Result<> Write(std::string_view b) override {
    if (status == 0) status = 200;
    body.append(b);
    return Ok();
  }
  Result<> Flush() override { return Ok(); }
  Result<> Push(std::unique_ptr<http::PushSource> source) override {
    if (status == 0) status = 200;
    // Only the most recent pushed source is kept.
    pushed = std::move(source);
    return Ok();
  }
  void Abort() override { aborted = true; }
  int Status() const override { return status; }
  bool Written() const override { return status != 0; }
  size_t BytesWritten() const override { return body.size(); }

  http::Headers headers;
  int status = 0;
  std::string body;
  bool aborted = false;
  std::unique_ptr<http::PushSource> pushed;
};

}  // namespace tw::testing
