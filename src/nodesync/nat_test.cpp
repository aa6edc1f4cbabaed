// Hole punching across NATs built from network namespaces: an "internet" bridge with the
// coordinator's address service, and each device either on that bridge or in a home
// network behind a router namespace doing NAT with iptables. Needs root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include "base/bounded_queue.hpp"
#include "base/mutex.hpp"
#include "devices/fingerprint.hpp"
#include "nodesync/transport.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace tw::nodesync {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCoordinatorIP = "203.0.113.1";
constexpr int kSTUNPort = 3478;

bool run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) == 0) return true;
  std::cerr << "failed: " << cmd << "\n";
  return false;
}

// A thread living in one network namespace: sockets it opens and interfaces it lists are
// that namespace's, and so are those of the threads it starts.
class NetnsThread {
 public:
  explicit NetnsThread(const std::string& ns) {
    std::promise<bool> joined;
    thread_ = std::thread([this, ns, &joined] {
      int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) ::close(fd);
      joined.set_value(ok);
      while (std::optional<std::function<void()>> job = jobs_.Pop()) (*job)();
    });
    ok_ = joined.get_future().get();
  }
  ~NetnsThread() {
    jobs_.Close();
    thread_.join();
  }
  bool ok() const { return ok_; }
  template <class F>
  auto Do(F fn) -> std::future<decltype(fn())> {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    std::future<decltype(fn())> result = task->get_future();
    EXPECT_TRUE(jobs_.TryPush([task] { (*task)(); }));
    return result;
  }

 private:
  BoundedQueue<std::function<void()>> jobs_{64};
  std::thread thread_;
  bool ok_ = false;
};

class Roster : public KnownKeys {
 public:
  explicit Roster(std::map<std::string, Device> keys) : keys_(std::move(keys)) {}
  std::optional<Device> Lookup(std::string_view key) const override {
    auto it = keys_.find(std::string(key));
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }

 private:
  const std::map<std::string, Device> keys_;
};

enum class Net { Internet, RestrictedNAT, SymmetricNAT };

const char* netName(Net n) {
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

// The namespaces of one case, removed (with their links) when it goes.
class Lab {
 public:
  Lab() : prefix_("t" + std::to_string(::getpid())) {}
  ~Lab() {
    coordinator_.reset();
    for (const std::string& ns : namespaces_) run("ip netns del " + ns);
  }

  bool Build(Net a, Net b) {
    if (!addNs("i") || !run("ip -n " + ns("i") + " link add sw0 type bridge") ||
        !run("ip -n " + ns("i") + " link set sw0 up") ||
        !run("ip -n " + ns("i") + " addr add " + std::string(kCoordinatorIP) + "/24 dev sw0")) {
      return false;
    }
    return attach("a", a, 1) && attach("b", b, 2);
  }

  bool StartCoordinator() {
    const char* dir = std::getenv("TW_BIN_DIR");
    std::string bin = std::string(dir ? dir : ".") + "/coordinator";
    coordinator_ = std::make_unique<testing::Process>(
        "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", ns("i"), bin},
        std::map<std::string, std::string>{{"COORDINATOR_DATA_DIR", (data_ / "data").string()},
                                           {"PORT", "8080"},
                                           {"BIND_ADDR", kCoordinatorIP},
                                           {"COORDINATOR_STUN_PORT", std::to_string(kSTUNPort)}},
        data_.str());
    return coordinator_->WaitForOutput("coordinator ready", 60s);
  }

  // The namespace a device lives in.
  std::string Home(const std::string& side) const { return ns(side + "h"); }

 private:
  std::string ns(const std::string& role) const { return prefix_ + role; }

  bool addNs(const std::string& role) {
    if (!run("ip netns add " + ns(role))) return false;
    namespaces_.push_back(ns(role));
    return run("ip -n " + ns(role) + " link set lo up");
  }

  // A veth pair between two namespaces, each end addressed (or, for "", left bare).
  bool link(const std::string& roleA, const std::string& ifA, const std::string& addrA, const std::string& roleB,
            const std::string& ifB, const std::string& addrB) {
    std::string a = prefix_ + ifA, b = prefix_ + ifB;
    if (!run("ip link add " + a + " type veth peer name " + b) || !run("ip link set " + a + " netns " + ns(roleA)) ||
        !run("ip link set " + b + " netns " + ns(roleB))) {
      return false;
    }
    for (auto [role, dev, addr] : {std::tuple{roleA, a, addrA}, std::tuple{roleB, b, addrB}}) {
      if (!addr.empty() && !run("ip -n " + ns(role) + " addr add " + addr + " dev " + dev)) return false;
      if (!run("ip -n " + ns(role) + " link set " + dev + " up")) return false;
    }
    return true;
  }

  // Side `s` (index n) either sits on the internet bridge or in a home network behind a
  // router doing NAT.
  bool attach(const std::string& s, Net net, int n) {
    std::string bridgePort = s + "ib";
    if (net == Net::Internet) {
      return addNs(s + "h") && link("i", bridgePort, "", s + "h", s + "w", "203.0.113.2" + std::to_string(n) + "/24") &&
             run("ip -n " + ns("i") + " link set " + prefix_ + bridgePort + " master sw0");
    }
    std::string router = s + "r", wan = prefix_ + s + "w";
    std::string lan = "10." + std::to_string(n) + ".0.";
    return addNs(router) && addNs(s + "h") &&
           link("i", bridgePort, "", router, s + "w", "203.0.113.1" + std::to_string(n) + "/24") &&
           run("ip -n " + ns("i") + " link set " + prefix_ + bridgePort + " master sw0") &&
           link(router, s + "l", lan + "1/24", s + "h", s + "e", lan + "2/24") &&
           run("ip -n " + ns(s + "h") + " route add default via " + lan + "1") &&
           run("ip netns exec " + ns(router) + " sysctl -qw net.ipv4.ip_forward=1") &&
           run("ip netns exec " + ns(router) + " iptables -t nat -A POSTROUTING -o " + wan + " -j MASQUERADE" +
               (net == Net::SymmetricNAT ? " --random" : "")) &&
           // Like a home router, drop what arrives unasked for the router itself; without
           // this the connection tracker keeps an early probe as an entry of its own and
           // moves the device's mapping to another port.
           run("ip netns exec " + ns(router) + " iptables -A INPUT -i " + wan + " -j DROP");
  }

  const std::string prefix_;
  std::vector<std::string> namespaces_;
  testing::TempDir data_;
  std::unique_ptr<testing::Process> coordinator_;
};

// One device of a case: its transport made and driven from inside its namespace.
struct Device {
  std::string id;
  std::shared_ptr<const nodelink::Identity> identity;
  std::unique_ptr<NetnsThread> home;
  std::unique_ptr<Transport> transport;
  std::function<void()> stop;
  std::thread runner;

  ~Device() {
    if (stop) stop();
    if (runner.joinable()) runner.join();
    if (transport) (void)transport->Close();
  }
};

// Offers are handed to the addressee inside its namespace, where it gathers its own
// addresses; answers only wake a waiting dial.
class Relay : public EnvelopeSender {
 public:
  Relay(std::string self, std::map<std::string, Device*>* devices) : self_(std::move(self)), devices_(devices) {}
  Result<> SendEnvelope(const std::string& to, const std::string& type, const std::string& payload) override {
    Device* d = devices_->at(to);
    if (type == "sync-offer") {
      (void)d->home->Do([d, type, payload, from = self_] { d->transport->HandleEnvelope(type, from, payload); });
    } else {
      d->transport->HandleEnvelope(type, self_, payload);
    }
    return Ok();
  }

 private:
  std::string self_;
  std::map<std::string, Device*>* devices_;
};

struct Outcome {
  bool connected = false;
  bool symmetric = false;  // failed with the symmetric-NAT error
  std::string error;
};

class NatTraversalTest : public ::testing::TestWithParam<std::tuple<Net, Net>> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!run("ip netns list")) GTEST_SKIP() << "the ip command cannot manage network namespaces here";
    if (!run("iptables -V")) GTEST_SKIP() << "iptables is not installed";
  }

  // Builds the networks, starts both devices and lets a dial from a to b run for `limit`.
  Outcome Attempt(Net a, Net b, std::chrono::seconds limit) {
    Outcome out;
    if (!lab_.Build(a, b)) {
      ADD_FAILURE() << "could not build the namespaces";
      return out;
    }
    if (!lab_.StartCoordinator()) {
      ADD_FAILURE() << "the coordinator did not start";
      return out;
    }
    std::map<std::string, Device*> byID;
    Device da, db;
    da.id = "dev-a";
    db.id = "dev-b";
    da.identity = *nodelink::Identity::FromSeed(std::string(32, 'a'));
    db.identity = *nodelink::Identity::FromSeed(std::string(32, 'b'));
    byID = {{"dev-a", &da}, {"dev-b", &db}};
    std::string stun = std::string(kCoordinatorIP) + ":" + std::to_string(kSTUNPort);
    for (auto [self, other, side] : {std::tuple{&da, &db, "a"}, std::tuple{&db, &da, "b"}}) {
      self->home = std::make_unique<NetnsThread>(lab_.Home(side));
      if (!self->home->ok()) {
        ADD_FAILURE() << "could not enter the namespace";
        return out;
      }
      Config cfg;
      cfg.Identity = self->identity;
      cfg.Known = std::make_shared<Roster>(
          std::map<std::string, KnownKeys::Device>{{other->identity->Public(), {other->id, other->id}}});
      cfg.STUNAddr = [stun] { return stun; };
      cfg.DeviceID = [id = self->id] { return id; };
      cfg.Signaller = std::make_shared<Relay>(self->id, &byID);
      cfg.Handler = [](const Context& ctx, const std::string&, const std::string&, std::shared_ptr<Conn> conn) {
        Result<std::shared_ptr<Stream>> s = conn->AcceptStream(ctx);
        if (!s) return;
        char buf[256];
        Result<size_t> n = (*s)->Read(ctx, buf);
        if (n && *n > 0 && (*s)->Write(ctx, std::string_view(buf, *n))) (void)(*s)->CloseWrite();
        (void)conn->AcceptStream(ctx);  // until the dialler closes
      };
      Result<std::unique_ptr<Transport>> t = self->home->Do([&cfg] { return Transport::New(cfg); }).get();
      if (!t) {
        ADD_FAILURE() << t.error().message();
        return out;
      }
      self->transport = std::move(*t);
      auto [ctx, cancel] = Context::WithCancel(Context::Background());
      self->stop = cancel;
      self->runner = std::thread([self, ctx] { EXPECT_TRUE(self->transport->Run(ctx)); });
      while (!self->transport->Serving()) std::this_thread::yield();
    }

    std::string key = db.identity->Public();
    Result<std::shared_ptr<Conn>> conn = da.home
                                             ->Do([&] {
                                               auto [ctx, cancel] = Context::WithTimeout(Context::Background(), limit);
                                               Result<std::shared_ptr<Conn>> c = da.transport->Dial(ctx, "dev-b", key);
                                               cancel();
                                               return c;
                                             })
                                             .get();
    if (!conn) {
      out.error = conn.error().message();
      out.symmetric = Is(conn.error(), ErrSymmetricNAT);
      return out;
    }
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10s);
    Result<std::shared_ptr<Stream>> s = (*conn)->OpenStream(ctx);
    EXPECT_TRUE(s);
    if (s) {
      EXPECT_TRUE((*s)->Write(ctx, "ping"));
      char buf[16];
      Result<size_t> n = (*s)->Read(ctx, buf);
      EXPECT_TRUE(n && std::string_view(buf, *n) == "ping");
    }
    (void)(*conn)->Close();
    cancel();
    out.connected = true;
    return out;
  }

  Lab lab_;
};

TEST_P(NatTraversalTest, Dial) {
  auto [a, b] = GetParam();
  bool bothSymmetric = a == Net::SymmetricNAT && b == Net::SymmetricNAT;
  bool oneSymmetric = (a == Net::SymmetricNAT) != (b == Net::SymmetricNAT);
  Outcome out = Attempt(a, b, bothSymmetric || oneSymmetric ? 8s : 20s);
  RecordProperty("connected", out.connected ? "yes" : "no");
  std::cout << "dialling from " << netName(a) << " to " << netName(b) << ": "
            << (out.connected ? "connected" : "failed: " + out.error) << "\n";
  if (bothSymmetric) {
    EXPECT_FALSE(out.connected);
    EXPECT_TRUE(out.symmetric) << out.error;
    EXPECT_EQ(out.error, ErrSymmetricNAT.text);
  } else if (oneSymmetric) {
    if (!out.connected) {
      EXPECT_TRUE(out.symmetric) << out.error;
    }
  } else {
    EXPECT_TRUE(out.connected) << out.error;
  }
}

INSTANTIATE_TEST_SUITE_P(Networks, NatTraversalTest,
                         ::testing::Values(std::tuple{Net::Internet, Net::Internet},
                                           std::tuple{Net::RestrictedNAT, Net::Internet},
                                           std::tuple{Net::RestrictedNAT, Net::RestrictedNAT},
                                           std::tuple{Net::SymmetricNAT, Net::RestrictedNAT},
                                           std::tuple{Net::SymmetricNAT, Net::SymmetricNAT}),
                         [](const ::testing::TestParamInfo<std::tuple<Net, Net>>& info) {
                           auto name = [](Net n) {
                             switch (n) {
                               case Net::Internet:
                                 return std::string("Open");
                               case Net::RestrictedNAT:
                                 return std::string("Restricted");
                               case Net::SymmetricNAT:
                                 return std::string("Symmetric");
                             }
                             return std::string();
                           };
                           return name(std::get<0>(info.param)) + "To" + name(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace tw::nodesync
