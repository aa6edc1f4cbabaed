// The coordinator executable running on loopback with a temporary data directory. The
// child inherits no descriptor but its standard streams and is killed when the thread
// that started it ends, so a crashed test leaves no server behind.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace tw::testing {

class RunningCoordinator {
 public:
  // Starts it and waits until it serves; throws when it does not.
  RunningCoordinator();
  // `coordinator user add NAME` with the password on standard input; its exit status.
  int AddUser(const std::string& name, const std::string& password);

  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  int stunPort() const { return stunPort_; }
  Process& process() { return *process_; }

 private:
  TempDir dir_;
  int port_;
  int stunPort_ = 0;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Process> process_;
};

}  // namespace tw::testing
