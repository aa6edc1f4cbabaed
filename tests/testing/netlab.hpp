// Networks built from network namespaces for NAT traversal: an "internet" bridge holding
// the coordinator, and two sides, each either on that bridge or in a home network behind
// a router namespace doing NAT with iptables; optionally IPv6 beside IPv4, untranslated
// but behind a stateful firewall. Needs root and the ip and iptables commands.
//
// Thread-safety: a Lab is used from one thread; a NetnsThread's jobs run on its thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/bounded_queue.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace tw::testing {

inline constexpr const char* kLabCoordinatorIP = "203.0.113.1";
// With IPv6, the internet bridge, the routers' outer sides and the homes have unique
// local addresses (global scope), and the internet routes each home's prefix to its router.
inline constexpr const char* kLabCoordinatorIPv6 = "fd00:203::1";
inline constexpr int kLabSTUNPort = 3478;

// Runs a shell command quietly; false (and the command on stderr) when it fails.
bool RunQuietly(const std::string& cmd);

// Why a Lab cannot be built here, or "".
std::string LabUnavailable();

// A thread living in one network namespace: sockets it opens and interfaces it lists are
// that namespace's, and so are those of the threads it starts.
class NetnsThread {
 public:
  explicit NetnsThread(const std::string& ns);
  ~NetnsThread();
  bool ok() const { return ok_; }
  // Runs `fn` on the thread.
  template <class F>
  auto Do(F fn) -> std::future<decltype(fn())> {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    std::future<decltype(fn())> result = task->get_future();
    (void)jobs_.TryPush([task] { (*task)(); });  // refused only when full: the future then breaks
    return result;
  }

 private:
  BoundedQueue<std::function<void()>> jobs_{64};
  std::thread thread_;
  bool ok_ = false;
};

enum class Net { Internet, RestrictedNAT, SymmetricNAT };

// "no NAT", "restricted NAT", "symmetric NAT".
const char* NetName(Net n);

// The namespaces of one case, removed (with their links) when it goes.
class Lab {
 public:
  Lab();
  ~Lab();

  // With `ipv6`, every namespace also speaks IPv6: no NAT on it, but each router lets in
  // only what answers traffic its home sent.
  bool Build(Net a, Net b, bool ipv6 = false);
  // The coordinator (from $TW_BIN_DIR) with its address service on `bindAddr` of the
  // internet namespace, port kLabSTUNPort.
  bool StartCoordinator(const std::string& bindAddr = kLabCoordinatorIP);
  // The namespace the device of side "a" or "b" lives in.
  std::string Home(const std::string& side) const { return ns(side + "h"); }

 private:
  std::string ns(const std::string& role) const { return prefix_ + role; }
  bool addNs(const std::string& role);
  bool link(const std::string& roleA, const std::string& ifA, const std::string& addrA, const std::string& roleB,
            const std::string& ifB, const std::string& addrB);
  bool attach(const std::string& s, Net net, int n);
  bool routeIPv6(const std::string& s, int n);

  const std::string prefix_;
  bool ipv6_ = false;
  std::vector<std::string> namespaces_;
  TempDir data_;
  std::unique_ptr<Process> coordinator_;
};

}  // namespace tw::testing
