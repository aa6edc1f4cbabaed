/*
 * Starts the coordinator from TW_BIN_DIR, or the working directory, on a free loopback port with
 * data in a temporary directory, and waits for its ready line.
 */
#include "testing/coordinator.hpp"

#include <cstdlib>
#include <stdexcept>

#include "testing/node.hpp"

namespace tw::testing {

namespace {

std::string coordinatorBinary() {
  const char* dir = std::getenv("TW_BIN_DIR");
  return std::string(dir ? dir : ".") + "/coordinator";
}

}  // namespace

RunningCoordinator::RunningCoordinator() : port_(FreePort()) {
  env_ = {{"COORDINATOR_DATA_DIR", (dir_ / "data").string()},
          {"PORT", std::to_string(port_)},
          {"BIND_ADDR", "127.0.0.1"},
          {"COORDINATOR_STUN_PORT", "0"}};
  process_ = std::make_unique<Process>(coordinatorBinary(), std::vector<std::string>{}, env_, dir_.str(),
                                       Process::Tie::kDiesWithParent);
  if (!process_->WaitForOutput("coordinator ready", std::chrono::seconds(60))) {
    throw std::runtime_error("coordinator did not start: " + process_->Stderr());
  }
  std::string err = process_->Stderr();
  stunPort_ = std::stoi(err.substr(err.find("udp port ") + 9));
}

int RunningCoordinator::AddUser(const std::string& name, const std::string& password) {
  auto env = env_;
  env["TW_PASSWORD"] = password;
  env["TW_BIN"] = coordinatorBinary();
  env["TW_NAME"] = name;
  // The password goes through the environment to standard input, not the arguments; exec gives the
  // coordinator's own exit status.
  Process p("/bin/sh", {"-c", R"(printf '%s\n' "$TW_PASSWORD" | exec "$TW_BIN" user add "$TW_NAME")"}, env, dir_.str(),
            Process::Tie::kDiesWithParent);
  return p.Wait().value_or(-1);
}

}  // namespace tw::testing
