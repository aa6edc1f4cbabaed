// An S3-compatible server (s3rver, installed by scripts/setup.sh from tools/s3rver) on a
// free loopback port over a temporary directory, stopped when the object goes away.
//
// Bucket-in-host addressing works through the names *.s3.localhost, which resolve to
// loopback: a client configured with the endpoint "s3.localhost:<port>" reaches bucket
// b as b.s3.localhost.
#pragma once

#include <memory>
#include <string>

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace tw::testing {

class S3rver {
 public:
  static constexpr const char* kAccessKey = "S3RVER";
  static constexpr const char* kSecretKey = "S3RVER";

  // Starts the server, with TLS (a certificate made for the test) when `tls`. Returns
  // null with `skip` set when node is not installed; throws when the server is missing
  // or does not start.
  static std::unique_ptr<S3rver> Start(bool tls, std::string* skip);

  int port() const { return port_; }
  // "127.0.0.1:<port>" and "s3.localhost:<port>".
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string hostEndpoint() const { return "s3.localhost:" + std::to_string(port_); }
  // The certificate to trust, with TLS.
  std::string caFile() const { return (dir_ / "cert.pem").string(); }
  // Where the server keeps its buckets: one folder per bucket.
  std::string dataDir() const { return (dir_ / "data").string(); }
  // The server's log so far: one line per request, and "Stored part N of ..." per part.
  std::string Log() { return process_->Stdout(); }

 private:
  S3rver() = default;
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace tw::testing
