/*
 * Runs an S3-compatible server under node for a test, over the object's temporary directory. It
 * checks that node and the script exist, optionally makes a one-day self-signed certificate with
 * openssl, and starts the server on an ephemeral loopback port. It then reads the chosen port back
 * from the server's output. The Process member keeps the server running for as long as the object
 * lives.
 */
#include "testing/s3rver.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace tw::testing {

std::unique_ptr<S3rver> S3rver::Start(bool tls, std::string* skip) {
  std::string node = FindInPath("node");
  // Missing node is a skip the caller can report, not an error; a missing script throws below
  // instead.
  if (node.empty()) {
    *skip = "node is not installed, so s3rver cannot run; scripts/setup.sh installs both";
    return nullptr;
  }
  std::string script = std::string(TW_SOURCE_DIR) + "/tools/s3rver/node_modules/s3rver/bin/s3rver.js";
  if (access(script.c_str(), R_OK) != 0) {
    throw std::runtime_error("s3rver is not installed at " + script + ": run scripts/setup.sh");
  }
  std::unique_ptr<S3rver> s(new S3rver());
  std::filesystem::create_directories(s->dir_ / "data");
  // Port 0 lets the server choose a free port, which is why the port is parsed from its output
  // afterwards.
  std::vector<std::string> args = {script, "-d", s->dataDir(),         "-a",       "127.0.0.1",
                                   "-p",   "0",  "--service-endpoint", "localhost"};
  if (tls) {
    std::string openssl = FindInPath("openssl");
    if (openssl.empty()) throw std::runtime_error("openssl is not installed");
    std::string key = (s->dir_ / "key.pem").string();
    // The subject names cover localhost, every bucket host under s3.localhost and the loopback IP,
    // so both endpoint() and hostEndpoint() verify against caFile().
    Process gen(openssl,
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", s->caFile(), "-days", "1",
                 "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,DNS:*.s3.localhost,IP:127.0.0.1"},
                {});
    if (gen.Wait() != 0) throw std::runtime_error("openssl req failed: " + gen.Stderr());
    args.insert(args.end(), {"--key", key, "--cert", s->caFile()});
  }
  s->process_ = std::make_unique<Process>(node, args, std::map<std::string, std::string>{});
  if (!s->process_->WaitForOutput("S3rver listening on", std::chrono::seconds(30))) {
    throw std::runtime_error("s3rver did not start: " + s->process_->Stderr());
  }
  // "S3rver listening on 127.0.0.1:<port>", which may arrive in pieces: wait for its end.
  for (int i = 0; i < 100; ++i) {
    std::string out = s->process_->Stdout();
    size_t at = out.find("S3rver listening on ");
    size_t end = at == std::string::npos ? at : out.find('\n', at);
    if (end != std::string::npos) {
      // rfind from the line end takes the text after the last colon, e.g. a line ending ":4568"
      // gives 4568; stoi stops at the newline.
      s->port_ = std::stoi(out.substr(out.rfind(':', end) + 1));
      return s;
    }
    // Polls every 20 ms for 100 rounds, about two seconds in all.
    usleep(20000);
  }
  throw std::runtime_error("s3rver did not say where it listens: " + s->process_->Stdout());
}

}  // namespace tw::testing
