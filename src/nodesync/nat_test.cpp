// Hole punching across NATs built from network namespaces (testing/netlab.hpp), with the
// coordinator's address service on the "internet". Needs root.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include "nodesync/transport.hpp"
#include "testing/netlab.hpp"

namespace tw::nodesync {
namespace {

using namespace std::chrono_literals;

using testing::kLabCoordinatorIP;
using testing::kLabCoordinatorIPv6;
using testing::kLabSTUNPort;
using testing::Lab;
using testing::Net;
using testing::NetnsThread;

// Resolves a public key against a fixed map and returns a copy of the entry. An unknown key gives
// nullopt, which Transport::Run's authorizer turns into a refusal.
class Roster : public KnownKeys {
 public:
  explicit Roster(std::map<std::string, Device> keys) : keys_(std::move(keys)) {}
  std::optional<Device> Lookup(std::string_view key) const override {
    auto it = keys_.find(std::string(key));
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }

 private:
  // Never changed after construction, so Lookup only reads it.
  const std::map<std::string, Device> keys_;
};

// One device of a case: its transport made and driven from inside its namespace.
struct Device {
  std::string id;
  std::shared_ptr<const nodelink::Identity> identity;
  // Thread inside the device's namespace. The transport is created through it and inbound offers
  // run on it.
  std::unique_ptr<NetnsThread> home;
  std::unique_ptr<Transport> transport;
  // Cancels the context that Run was started with.
  std::function<void()> stop;
  std::thread runner;

  // Cancels Run, joins its thread, and only then closes the transport, so Close never races a Run
  // that is still accepting.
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
  // `devices` points at the map in Attempt, which must outlive every send.
  Relay(std::string self, std::map<std::string, Device*>* devices) : self_(std::move(self)), devices_(devices) {}
  Result<> SendEnvelope(const std::string& to, const std::string& type, const std::string& payload) override {
    // at() throws for an id that is not in the map.
    Device* d = devices_->at(to);
    // An offer makes the addressee gather its candidates through getifaddrs and STUN, so it is run
    // inside the addressee's namespace. An answer only fills a mailbox, so it is delivered
    // directly.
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

// The result of one dial. Early setup failures leave it at its defaults, which reads as not
// connected.
struct Outcome {
  bool connected = false;
  bool symmetric = false;  // failed with the symmetric-NAT error
  std::string error;
  std::string remote;  // the address the dialler connected to
};

class NatTraversal {
 protected:
  // Why the lab cannot be built here, or "".
  // Builds the networks, starts both devices and lets a dial from a to b run for `limit`.
  // With `ipv6` the address service listens on IPv6 only.
  Outcome Attempt(Net a, Net b, std::chrono::seconds limit, bool ipv6 = false) {
    Outcome out;
    if (!lab_.Build(a, b, ipv6)) {
      ADD_FAILURE() << "could not build the namespaces";
      return out;
    }
    if (!lab_.StartCoordinator(ipv6 ? kLabCoordinatorIPv6 : kLabCoordinatorIP)) {
      ADD_FAILURE() << "the coordinator did not start";
      return out;
    }
    // Filled only once both Device objects exist. Each Relay keeps a pointer to this map.
    std::map<std::string, Device*> byID;
    Device da, db;
    da.id = "dev-a";
    db.id = "dev-b";
    da.identity = *nodelink::Identity::FromSeed(std::string(32, 'a'));
    db.identity = *nodelink::Identity::FromSeed(std::string(32, 'b'));
    byID = {{"dev-a", &da}, {"dev-b", &db}};
    // An IPv6 literal is bracketed so the host and port split correctly, for example
    // "[addr]:port".
    std::string stun = (ipv6 ? "[" + std::string(kLabCoordinatorIPv6) + "]" : std::string(kLabCoordinatorIP)) + ":" +
                       std::to_string(kLabSTUNPort);
    // Sets up a and then b. Each roster holds only the other device, with its id used as both id
    // and name.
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
      // Echoes the first read of up to 256 bytes and half-closes. The second AcceptStream keeps
      // the connection open until the dialler closes it.
      cfg.Handler = [](const Context& ctx, const std::string&, const std::string&, std::shared_ptr<Conn> conn) {
        Result<std::shared_ptr<Stream>> s = conn->AcceptStream(ctx);
        if (!s) return;
        char buf[256];
        Result<size_t> n = (*s)->Read(ctx, buf);
        if (n && *n > 0 && (*s)->Write(ctx, std::string_view(buf, *n))) (void)(*s)->CloseWrite();
        (void)conn->AcceptStream(ctx);  // until the dialler closes
      };
      // The transport is created inside the namespace so its socket binds to that namespace's
      // interfaces.
      Result<std::unique_ptr<Transport>> t = self->home->Do([&cfg] { return Transport::New(cfg); }).get();
      if (!t) {
        ADD_FAILURE() << t.error().message();
        return out;
      }
      self->transport = std::move(*t);
      auto [ctx, cancel] = Context::WithCancel(Context::Background());
      self->stop = cancel;
      // Run must return Ok after cancellation. The spin that follows waits for Serving, so a dial
      // never reaches a side that is not listening.
      self->runner = std::thread([self, ctx] { EXPECT_TRUE(self->transport->Run(ctx)); });
      while (!self->transport->Serving()) std::this_thread::yield();
    }

    std::string key = db.identity->Public();
    // The dial runs inside a's namespace, so a's candidates and probes use a's network, and
    // `limit` bounds it.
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
      // The error is matched by kind, and the full message is kept for the log.
      out.symmetric = Is(conn.error(), ErrSymmetricNAT);
      return out;
    }
    // Recorded so the IPv6 case can check which address family the path used.
    out.remote = (*conn)->RemoteAddr();
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10s);
    Result<std::shared_ptr<Stream>> s = (*conn)->OpenStream(ctx);
    EXPECT_TRUE(s);
    if (s) {
      // The handler on the other side echoes this back before half-closing.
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

class NatTraversalTest : public ::testing::TestWithParam<std::tuple<Net, Net>>, protected NatTraversal {
 protected:
  // Skips when the lab reports why it cannot run. Building the namespaces needs root.
  void SetUp() override {
    if (std::string why = testing::LabUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(NatTraversalTest, Dial) {
  auto [a, b] = GetParam();
  bool bothSymmetric = a == Net::SymmetricNAT && b == Net::SymmetricNAT;
  // True when exactly one side is behind a symmetric NAT.
  bool oneSymmetric = (a == Net::SymmetricNAT) != (b == Net::SymmetricNAT);
  // Cases expected to fail get 8 s, because punch reports a symmetric NAT only when the dial
  // context ends without any acknowledgement.
  Outcome out = Attempt(a, b, bothSymmetric || oneSymmetric ? 8s : 20s);
  RecordProperty("connected", out.connected ? "yes" : "no");
  std::cout << "dialling from " << testing::NetName(a) << " to " << testing::NetName(b) << ": "
            << (out.connected ? "connected" : "failed: " + out.error) << "\n";
  if (bothSymmetric) {
    EXPECT_FALSE(out.connected);
    EXPECT_TRUE(out.symmetric) << out.error;
    // An exact match on the text holds because Dial returns punch's error without wrapping it.
    EXPECT_EQ(out.error, ErrSymmetricNAT.text);
  } else if (oneSymmetric) {
    // With one symmetric side either result is accepted, but a failure must be the symmetric-NAT
    // kind.
    if (!out.connected) {
      EXPECT_TRUE(out.symmetric) << out.error;
    }
  } else {
    EXPECT_TRUE(out.connected) << out.error;
  }
}

// Case names are built from the two sides, for example "SymmetricToRestricted".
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
                             // Returned only for a value outside the three enumerators.
                             return std::string();
                           };
                           return name(std::get<0>(info.param)) + "To" + name(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace tw::nodesync

namespace tw::nodesync {
namespace {

class NatTraversalIPv6Test : public ::testing::Test, protected NatTraversal {
 protected:
  void SetUp() override {
    if (std::string why = testing::LabUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

// Both homes behind NAT on IPv4 and behind stateful firewalls on IPv6, the address
// service reachable on IPv6 only: the devices find their IPv6 addresses through it and
// punch through both firewalls.
TEST_F(NatTraversalIPv6Test, DialsAcrossStatefulFirewalls) {
  // The final true makes the address service listen on IPv6 only.
  Outcome out = Attempt(Net::RestrictedNAT, Net::RestrictedNAT, 20s, true);
  ASSERT_TRUE(out.connected) << out.error;
  // The path must go to this IPv6 address, so a success through the IPv4 NATs would not pass.
  EXPECT_TRUE(out.remote.starts_with("[fd00:2::2]:")) << out.remote;
}

}  // namespace
}  // namespace tw::nodesync
