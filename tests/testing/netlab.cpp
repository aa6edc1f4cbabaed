/*
 * Builds and tears down namespace labs by shelling out to ip, sysctl and iptables through
 * RunQuietly. Steps are chained with &&, so the first failing command stops the build. Lab::Build
 * creates the internet namespace "i" with bridge sw0; attach then puts each side either straight
 * on the bridge or behind a NAT router namespace, using link for veth pairs and routeIPv6 for the
 * optional IPv6 path. Every namespace added is recorded in namespaces_, which the destructor
 * deletes after stopping the coordinator. NetnsThread runs queued jobs on a thread that joined a
 * named namespace.
 */
#include "testing/netlab.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <tuple>

namespace tw::testing {

using namespace std::chrono_literals;

bool RunQuietly(const std::string& cmd) {
  // std::system returns 0 only when the shell ran and the command exited 0. Output is discarded;
  // only the text of a failing command reaches stderr.
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) == 0) return true;
  std::cerr << "failed: " << cmd << "\n";
  return false;
}

std::string LabUnavailable() {
  // An empty result means all three checks passed.
  if (::geteuid() != 0) return "network namespaces need root";
  if (!RunQuietly("ip netns list")) return "the ip command cannot manage network namespaces here";
  if (!RunQuietly("iptables -V") || !RunQuietly("ip6tables -V")) return "iptables is not installed";
  return "";
}

NetnsThread::NetnsThread(const std::string& ns) {
  std::promise<bool> joined;
  // joined is captured by reference, which holds only because the constructor waits on its future
  // before the promise leaves scope.
  thread_ = std::thread([this, ns, &joined] {
    int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    // setns changes only the calling thread, so the namespace applies to this worker and to
    // threads it starts, not to the test's main thread.
    bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    // Even when entering the namespace failed, the job loop still runs, in the original namespace.
    joined.set_value(ok);
    while (std::optional<std::function<void()>> job = jobs_.Pop()) (*job)();
  });
  ok_ = joined.get_future().get();
}

NetnsThread::~NetnsThread() {
  // Close comes before join because the worker leaves its loop only when Pop yields no job.
  jobs_.Close();
  thread_.join();
}

const char* NetName(Net n) {
  switch (n) {
    case Net::Internet:
      return "no NAT";
    case Net::RestrictedNAT:
      return "restricted NAT";
    case Net::SymmetricNAT:
      return "symmetric NAT";
  }
  return "";
}

// The "t<pid>" prefix keeps namespace and interface names of concurrent test processes apart; pid
// 4242 gives the namespace "t4242i".
Lab::Lab() : prefix_("t" + std::to_string(::getpid())) {}

Lab::~Lab() {
  // The coordinator runs inside "i" through ip netns exec, so it is stopped before the namespaces
  // are deleted.
  coordinator_.reset();
  // Only namespaces that were created are listed, so a build that failed halfway is still cleaned
  // up; deleting a namespace also removes its veth ends.
  for (const std::string& ns : namespaces_) RunQuietly("ip netns del " + ns);
}

bool Lab::Build(Net a, Net b, bool ipv6) {
  ipv6_ = ipv6;
  if (!addNs("i") || !RunQuietly("ip -n " + ns("i") + " link add sw0 type bridge") ||
      !RunQuietly("ip -n " + ns("i") + " link set sw0 up") ||
      !RunQuietly("ip -n " + ns("i") + " addr add " + std::string(kLabCoordinatorIP) + "/24 dev sw0")) {
    return false;
  }
  if (ipv6 &&
      (!RunQuietly("ip -n " + ns("i") + " addr add " + std::string(kLabCoordinatorIPv6) + "/64 dev sw0 nodad") ||
       !RunQuietly("ip netns exec " + ns("i") + " sysctl -qw net.ipv6.conf.all.forwarding=1"))) {
    return false;
  }
  return attach("a", a, 1) && attach("b", b, 2);
}

bool Lab::StartCoordinator(const std::string& bindAddr) {
  const char* dir = std::getenv("TW_BIN_DIR");
  std::string bin = std::string(dir ? dir : ".") + "/coordinator";
  // Launched through ip netns exec so the coordinator's sockets belong to "i"; its working
  // directory is the lab's temp dir.
  coordinator_ = std::make_unique<Process>(
      "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", ns("i"), bin},
      std::map<std::string, std::string>{{"COORDINATOR_DATA_DIR", (data_ / "data").string()},
                                         {"PORT", "8080"},
                                         {"BIND_ADDR", bindAddr},
                                         {"COORDINATOR_STUN_PORT", std::to_string(kLabSTUNPort)}},
      data_.str());
  // False when the ready line does not appear within 60 s or the process exits first.
  return coordinator_->WaitForOutput("coordinator ready", 60s);
}

bool Lab::addNs(const std::string& role) {
  // The namespace is recorded only after it was created, so the destructor never deletes one this
  // Lab did not make.
  if (!RunQuietly("ip netns add " + ns(role))) return false;
  namespaces_.push_back(ns(role));
  return RunQuietly("ip -n " + ns(role) + " link set lo up");
}

// A veth pair between two namespaces, each end addressed (or, for "", left bare). IPv6
// addresses are usable at once (no duplicate detection: nothing else claims them).
bool Lab::link(const std::string& roleA, const std::string& ifA, const std::string& addrA, const std::string& roleB,
               const std::string& ifB, const std::string& addrB) {
  // Both veth ends are created in the root namespace under prefixed names and then moved; ifA
  // "aib" becomes "t4242aib".
  std::string a = prefix_ + ifA, b = prefix_ + ifB;
  if (!RunQuietly("ip link add " + a + " type veth peer name " + b) ||
      !RunQuietly("ip link set " + a + " netns " + ns(roleA)) ||
      !RunQuietly("ip link set " + b + " netns " + ns(roleB))) {
    return false;
  }
  for (auto [role, dev, addr] : {std::tuple{roleA, a, addrA}, std::tuple{roleB, b, addrB}}) {
    // A colon marks an IPv6 address, which gets nodad so it is usable at once.
    if (!addr.empty() && !RunQuietly("ip -n " + ns(role) + " addr add " + addr + " dev " + dev +
                                     (addr.find(':') != std::string::npos ? " nodad" : ""))) {
      return false;
    }
    // Bare ends (addr "") are still brought up, as a bridge port must be.
    if (!RunQuietly("ip -n " + ns(role) + " link set " + dev + " up")) return false;
  }
  return true;
}

// Side `s` (index n) either sits on the internet bridge or in a home network behind a
// router doing NAT.
bool Lab::attach(const std::string& s, Net net, int n) {
  std::string bridgePort = s + "ib";
  std::string num = std::to_string(n);
  if (net == Net::Internet) {
    return addNs(s + "h") && link("i", bridgePort, "", s + "h", s + "w", "203.0.113.2" + num + "/24") &&
           RunQuietly("ip -n " + ns("i") + " link set " + prefix_ + bridgePort + " master sw0") &&
           (!ipv6_ || (RunQuietly("ip -n " + ns(s + "h") + " addr add fd00:203::2" + num + "/64 dev " + prefix_ + s +
                                  "w nodad") &&
                       RunQuietly("ip -n " + ns(s + "h") + " -6 route add default via " + kLabCoordinatorIPv6)));
  }
  std::string router = s + "r", wan = prefix_ + s + "w";
  // The home LAN is 10.n.0.0/24, with the router at .1 and the device at .2.
  std::string lan = "10." + num + ".0.";
  return addNs(router) && addNs(s + "h") && link("i", bridgePort, "", router, s + "w", "203.0.113.1" + num + "/24") &&
         RunQuietly("ip -n " + ns("i") + " link set " + prefix_ + bridgePort + " master sw0") &&
         link(router, s + "l", lan + "1/24", s + "h", s + "e", lan + "2/24") &&
         RunQuietly("ip -n " + ns(s + "h") + " route add default via " + lan + "1") && (!ipv6_ || routeIPv6(s, n)) &&
         RunQuietly("ip netns exec " + ns(router) + " sysctl -qw net.ipv4.ip_forward=1") &&
         RunQuietly("ip netns exec " + ns(router) + " iptables -t nat -A POSTROUTING -o " + wan + " -j MASQUERADE" +
                    (net == Net::SymmetricNAT ? " --random" : "")) &&
         // Like a home router, drop what arrives unasked for the router itself; without
         // this the connection tracker keeps an early probe as an entry of its own and
         // moves the device's mapping to another port.
         RunQuietly("ip netns exec " + ns(router) + " iptables -A INPUT -i " + wan + " -j DROP");
}

// The home's prefix fd00:n::/64 routed by the internet to the router, which forwards it
// without translation and lets in only packets of flows its home started.
bool Lab::routeIPv6(const std::string& s, int n) {
  // Relies on attach having already created the router, the device namespace and their interfaces.
  std::string num = std::to_string(n), router = ns(s + "r"), wan = prefix_ + s + "w";
  std::string home = "fd00:" + num + "::";
  return RunQuietly("ip -n " + router + " addr add fd00:203::1" + num + "/64 dev " + wan + " nodad") &&
         RunQuietly("ip -n " + router + " addr add " + home + "1/64 dev " + prefix_ + s + "l nodad") &&
         RunQuietly("ip -n " + ns(s + "h") + " addr add " + home + "2/64 dev " + prefix_ + s + "e nodad") &&
         RunQuietly("ip -n " + ns(s + "h") + " -6 route add default via " + home + "1") &&
         RunQuietly("ip -n " + router + " -6 route add default via " + std::string(kLabCoordinatorIPv6)) &&
         RunQuietly("ip -n " + ns("i") + " -6 route add " + home + "/64 via fd00:203::1" + num) &&
         RunQuietly("ip netns exec " + router + " sysctl -qw net.ipv6.conf.all.forwarding=1") &&
         RunQuietly("ip netns exec " + router + " ip6tables -A FORWARD -i " + wan +
                    " -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT") &&
         RunQuietly("ip netns exec " + router + " ip6tables -A FORWARD -i " + wan + " -j DROP");
}

}  // namespace tw::testing
