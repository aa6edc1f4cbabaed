/*
 * Exercises the direct transport over loopback with peers built from fixed seeds, in-process
 * signalling and raw UDP sockets playing outsiders. Roster supplies each transport's KnownKeys,
 * Switchboard and SwitchboardSender relay envelopes between transports and let a test drop or
 * rewrite them, Stranger is a bare socket that injects or absorbs datagrams, and LogCapture
 * collects log lines. The fixture makes peers with NewPeer, admits them to each other with
 * Introduce, starts Run with Serve, and on teardown cancels each Run, joins its thread and only
 * then closes the transport.
 */
#include "nodesync/transport.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <condition_variable>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "coordinator/stun.hpp"
#include "devices/fingerprint.hpp"
#include "nodesync/control.hpp"
#include "nodesync/stream_testing.hpp"

namespace tw::nodesync {
namespace {

using namespace std::chrono_literals;

// Renders a key in the human fingerprint form that the error and log texts below are compared
// against.
std::string shortFingerprint(const std::string& key) { return devices::HumanFingerprint(devices::Fingerprint(key)); }

// KnownKeys backed by a map from public key to device; adding a key already present replaces its
// device.
class Roster : public KnownKeys {
 public:
  void Add(const std::string& key, const std::string& id, const std::string& name) {
    MutexLock lock(mu_);
    devices_[key] = {id, name};
  }
  std::optional<Device> Lookup(std::string_view key) const override {
    MutexLock lock(mu_);
    // A std::map keyed by std::string with the default comparator cannot be searched by
    // string_view, so the key is copied first.
    auto it = devices_.find(std::string(key));
    if (it == devices_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable Mutex mu_;
  std::map<std::string, Device> devices_ GUARDED_BY(mu_);
};

// Carries envelopes between the transports of a test the way the coordinator relays them.
class Switchboard {
 public:
  // Lets a test drop (return nullopt) or change an envelope's payload on its way.
  using Tamper = std::function<std::optional<std::string>(const std::string& type, const std::string& payload)>;

  void Attach(const std::string& id, Transport* t) {
    MutexLock lock(mu_);
    transports_[id] = t;
  }
  void SetTamper(Tamper t) {
    MutexLock lock(mu_);
    tamper_ = std::move(t);
  }
  // Finds the target and runs the tamper under the lock, but calls HandleEnvelope after releasing
  // it, so the receiving transport is not entered with mu_ held. A dropped envelope still returns
  // Ok, so the sender believes it went out; the "no answer" case below depends on this.
  Result<> Deliver(const std::string& from, const std::string& to, const std::string& type,
                   const std::string& payload) {
    Transport* target;
    std::optional<std::string> body = payload;
    {
      MutexLock lock(mu_);
      auto it = transports_.find(to);
      // An id never attached behaves like a device that is not connected to the coordinator.
      if (it == transports_.end()) return Unexpected(Error::New("not connected to the coordinator"));
      target = it->second;
      if (tamper_) body = tamper_(type, payload);
    }
    if (body) target->HandleEnvelope(type, from, *body);
    return Ok();
  }

 private:
  Mutex mu_;
  std::map<std::string, Transport*> transports_ GUARDED_BY(mu_);
  Tamper tamper_ GUARDED_BY(mu_);
};

// EnvelopeSender that stamps every envelope with its own device id as the sender.
class SwitchboardSender : public EnvelopeSender {
 public:
  SwitchboardSender(Switchboard* board, std::string self) : board_(board), self_(std::move(self)) {}
  Result<> SendEnvelope(const std::string& to, const std::string& type, const std::string& payload) override {
    return board_->Deliver(self_, to, type, payload);
  }

 private:
  Switchboard* board_;
  std::string self_;
};

// A plain UDP socket on loopback playing a third party.
class Stranger {
 public:
  // Binds loopback port 0 so the kernel picks a free port, then reads the chosen port back with
  // getsockname.
  Stranger() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // 0 s plus 100000 µs: a receive gives up after a tenth of a second, which lets loops polling a
    // stop flag notice it.
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Stranger() { ::close(fd_); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Always sends to loopback; only the port is chosen by the caller.
  void SendTo(uint16_t port, std::string_view bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The next datagram and its sender's port, or nullopt after a tenth of a second.
  std::optional<std::pair<std::string, uint16_t>> Receive() {
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // A timed-out receive returns a negative count and yields nullopt; datagrams longer than the
    // 2048-byte buffer come back truncated.
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    return std::make_pair(std::string(buf, static_cast<size_t>(n)), ntohs(from.sin_port));
  }

 private:
  int fd_;
  uint16_t port_;
};

// Installs itself as the log sink for its lifetime and removes the sink when destroyed.
class LogCapture {
 public:
  LogCapture() {
    log::SetSinkForTesting([this](std::string_view line) {
      {
        MutexLock lock(mu_);
        lines_.emplace_back(line);
      }
      // Taking the waiter's mutex orders this line against its check of the lines.
      {
        std::lock_guard wait(waitMu_);
      }
      cv_.notify_all();
    });
  }
  ~LogCapture() { log::SetSinkForTesting(nullptr); }
  std::string All() {
    MutexLock lock(mu_);
    std::string out;
    for (const std::string& l : lines_) out += l + "\n";
    return out;
  }
  // The server logs a refusal on its I/O thread, which may run after the client has
  // already seen the handshake fail: waits until a line holding `part` arrives.
  bool WaitFor(const std::string& part) {
    std::unique_lock lock(waitMu_);
    // The predicate runs with waitMu_ held and All() then takes mu_; the sink takes mu_ and
    // releases it before touching waitMu_, so the two locks are never taken in opposite orders.
    // Gives false after ten seconds without a matching line.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return All().find(part) != std::string::npos; });
  }

 private:
  Mutex mu_;
  std::mutex waitMu_;
  std::condition_variable_any cv_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

class TransportTest : public ::testing::Test {
 protected:
  // One test device. handled counts Handler calls, which tests check is zero to prove a refused
  // connection never reached the handler; stop and runner are set only by Serve.
  struct Peer {
    std::string id;
    std::shared_ptr<const nodelink::Identity> identity;
    std::shared_ptr<Roster> roster = std::make_shared<Roster>();
    std::unique_ptr<Transport> transport;
    std::function<void()> stop;
    std::thread runner;
    std::atomic<int> handled{0};
    std::string Key() const { return identity->Public(); }
    std::string Loopback() const { return "127.0.0.1:" + std::to_string(transport->Port()); }
  };

  // Cancelling and joining Run before Close keeps Close from racing a Run still accepting on the
  // socket.
  ~TransportTest() override {
    for (auto& p : peers_) {
      if (p->stop) p->stop();
      if (p->runner.joinable()) p->runner.join();
      if (p->transport) (void)p->transport->Close();
    }
  }

  // A 32-byte seed of one repeated character gives each peer a fixed identity, distinct per
  // character. An empty stun means the transport has no address service. The returned reference
  // stays valid while the fixture lives because each Peer is heap-allocated and owned by peers_.
  Peer& NewPeer(const std::string& id, char seed, std::string stun = "") {
    auto p = std::make_unique<Peer>();
    p->id = id;
    p->identity = *nodelink::Identity::FromSeed(std::string(32, seed));
    Config cfg;
    cfg.Identity = p->identity;
    cfg.Known = p->roster;
    cfg.STUNAddr = [stun] { return stun; };
    cfg.DeviceID = [id] { return id; };
    cfg.Signaller = std::make_shared<SwitchboardSender>(&board_, id);
    Peer* raw = p.get();
    // handler_ is read when a connection arrives, not when the peer is made, so tests may set it
    // after NewPeer as long as they do so before serving.
    cfg.Handler = [this, raw](const Context& ctx, const std::string& deviceID, const std::string& name,
                              std::shared_ptr<Conn> conn) {
      ++raw->handled;
      if (handler_) handler_(ctx, deviceID, name, std::move(conn));
    };
    Result<std::unique_ptr<Transport>> t = Transport::New(std::move(cfg));
    EXPECT_TRUE(t) << t.error().message();
    p->transport = std::move(*t);
    // Registers the transport under its id so envelopes addressed to that id reach it.
    board_.Attach(id, p->transport.get());
    peers_.push_back(std::move(p));
    return *raw;
  }

  // `a` and `b` know each other's keys.
  static void Introduce(Peer& a, Peer& b) {
    // Each side admits the other's key; the name stored here is what the server's Handler
    // receives.
    a.roster->Add(b.Key(), b.id, "device " + b.id);
    b.roster->Add(a.Key(), a.id, "device " + a.id);
  }

  void Serve(Peer& p) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    p.stop = cancel;
    // p is captured by reference; it lives in peers_ until the destructor, which joins this thread
    // first.
    p.runner = std::thread([&p, ctx] { EXPECT_TRUE(p.transport->Run(ctx)); });
    while (!p.transport->Serving()) std::this_thread::yield();
  }

  // Echoes every stream of every connection back, then finishes it.
  void EchoStreams() {
    // Each accepted stream gets its own thread, and accepting stops when the connection or context
    // ends. The jthreads join as the vector is destroyed, so the handler, and with it the
    // connection, lasts until every echo has finished.
    handler_ = [](const Context& ctx, const std::string&, const std::string&, std::shared_ptr<Conn> conn) {
      std::vector<std::jthread> streams;
      for (;;) {
        Result<std::shared_ptr<Stream>> s = conn->AcceptStream(ctx);
        if (!s) break;
        streams.emplace_back([ctx, s = *s] {
          char buf[32 * 1024];
          for (;;) {
            Result<size_t> n = s->Read(ctx, buf);
            // A zero-byte read means the client finished writing, which is when the echo closes
            // its own side; a failed write ends the thread without closing.
            if (!n || *n == 0) break;
            if (!s->Write(ctx, std::string_view(buf, *n))) return;
          }
          (void)s->CloseWrite();
        });
      }
    };
  }

  // The reader starts before the write because a payload larger than the flow-control windows can
  // only drain while its echo is being read back: writing first would block the writer for credit
  // while the echo side blocks writing back. The reader is joined before the write's result is
  // checked, so the thread never outlives s or echoed.
  static Result<std::string> RoundTrip(const Context& ctx, Conn& conn, const std::string& data) {
    TW_ASSIGN_OR_RETURN(std::shared_ptr<Stream> s, conn.OpenStream(ctx));
    std::promise<Result<std::string>> echoed;
    std::thread reader([&] { echoed.set_value(testing::ReadAll(ctx, *s)); });
    Result<> wrote = s->Write(ctx, data);
    if (wrote) wrote = s->CloseWrite();
    reader.join();
    TW_TRY(wrote);
    return echoed.get_future().get();
  }

  // The context ends after d; its cancel function is held in cancels_ for the fixture's lifetime.
  Context Within(std::chrono::seconds d) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), d);
    cancels_.push_back(cancel);
    return ctx;
  }

  Switchboard board_;
  std::vector<std::unique_ptr<Peer>> peers_;
  PeerHandler handler_;
  std::vector<std::function<void()>> cancels_;
};

TEST_F(TransportTest, PinnedPeersCarrySeveralStreamsBothWays) {
  Peer& a = NewPeer("dev-a", 'a');
  Peer& b = NewPeer("dev-b", 'b');
  Introduce(a, b);
  std::promise<std::string> seen;
  handler_ = [&seen](const Context& ctx, const std::string& id, const std::string& name, std::shared_ptr<Conn> conn) {
    // Expected as "dev-a/device dev-a/<fingerprint of a's key>", combining the roster entry from
    // Introduce with the key the connection authenticated.
    seen.set_value(id + "/" + name + "/" + shortFingerprint(conn->PeerKey()));
    // The server opens a stream of its own, then echoes the client's.
    Result<std::shared_ptr<Stream>> mine = conn->OpenStream(ctx);
    ASSERT_TRUE(mine);
    ASSERT_TRUE((*mine)->Write(ctx, "hello from b"));
    ASSERT_TRUE((*mine)->CloseWrite());
    std::vector<std::jthread> streams;
    for (;;) {
      Result<std::shared_ptr<Stream>> s = conn->AcceptStream(ctx);
      if (!s) break;
      streams.emplace_back([ctx, s = *s] {
        Result<std::string> got = testing::ReadAll(ctx, *s);
        if (got && s->Write(ctx, *got)) (void)s->CloseWrite();
      });
    }
  };
  Serve(b);
  Context ctx = Within(30s);

  // The client pins b's key and names the server "dev-b".
  Result<std::shared_ptr<Conn>> conn = a.transport->DialAddr(ctx, b.Loopback(), "dev-b", b.Key());
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ((*conn)->PeerKey(), b.Key());
  EXPECT_EQ(seen.get_future().get(), "dev-a/device dev-a/" + shortFingerprint(a.Key()));

  Result<std::shared_ptr<Stream>> fromB = (*conn)->AcceptStream(ctx);
  ASSERT_TRUE(fromB);
  EXPECT_EQ(testing::ReadAll(ctx, **fromB).value_or("<error>"), "hello from b");

  // Larger than every window and send buffer, so credit must be returned as it is read.
  const std::string payloads[] = {testing::Pattern(9 << 20, 1), "short", "", testing::Pattern(70000, 2)};
  std::vector<std::future<Result<std::string>>> echoes;
  for (const std::string& p : payloads) {
    // All four round trips run at once on one connection; p is copied into each task while ctx and
    // conn are shared by reference.
    echoes.push_back(std::async(std::launch::async, [&, p] { return RoundTrip(ctx, **conn, p); }));
  }
  for (size_t i = 0; i < std::size(payloads); ++i) {
    SCOPED_TRACE(i);
    Result<std::string> got = echoes[i].get();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == payloads[i]) << got->size() << " bytes back of " << payloads[i].size();
  }
  EXPECT_TRUE((*conn)->Close());
  // Closing must also end the connection's own context within five seconds.
  EXPECT_TRUE((*conn)->Context().WaitFor(5s));
}

// Each side resets a stream and the other sees ErrStreamReset: the client's reset fails the
// server's read, and the server's reset, sent after it has read one byte, fails the client's read.
TEST_F(TransportTest, ResetReachesTheOtherSide) {
  Peer& a = NewPeer("dev-a", 'a');
  Peer& b = NewPeer("dev-b", 'b');
  Introduce(a, b);
  std::promise<Result<std::string>> serverRead;
  handler_ = [&](const Context& ctx, const std::string&, const std::string&, std::shared_ptr<Conn> conn) {
    Result<std::shared_ptr<Stream>> first = conn->AcceptStream(ctx);
    ASSERT_TRUE(first);
    serverRead.set_value(testing::ReadAll(ctx, **first));
    Result<std::shared_ptr<Stream>> second = conn->AcceptStream(ctx);
    ASSERT_TRUE(second);
    char c;
    // Reading one byte makes sure the second stream has arrived before it is reset.
    ASSERT_TRUE((*second)->Read(ctx, std::span(&c, 1)));
    (*second)->Reset(3);
    (void)conn->AcceptStream(ctx);  // until the client goes
  };
  Serve(b);
  Context ctx = Within(30s);
  Result<std::shared_ptr<Conn>> conn = a.transport->DialAddr(ctx, b.Loopback(), "", b.Key());
  ASSERT_TRUE(conn) << conn.error().message();

  Result<std::shared_ptr<Stream>> s1 = (*conn)->OpenStream(ctx);
  ASSERT_TRUE(s1);
  ASSERT_TRUE((*s1)->Write(ctx, "partial"));
  (*s1)->Reset(7);
  Result<std::string> got = serverRead.get_future().get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrStreamReset)) << got.error().message();
  // Once reset, the client's own stream refuses further writes.
  EXPECT_FALSE((*s1)->Write(ctx, "more"));

  Result<std::shared_ptr<Stream>> s2 = (*conn)->OpenStream(ctx);
  ASSERT_TRUE(s2);
  ASSERT_TRUE((*s2)->Write(ctx, "x"));
  Result<std::string> back = testing::ReadAll(ctx, **s2);
  ASSERT_FALSE(back);
  EXPECT_TRUE(Is(back.error(), ErrStreamReset)) << back.error().message();
}

// The third peer only supplies a key: a dials b but pins c's key, so the handshake must fail on
// the client, the message must name the expected fingerprint before the one received, and b's
// Handler must never run.
TEST_F(TransportTest, AServerWithAnotherKeyIsRefusedNamingBothFingerprints) {
  Peer& a = NewPeer("dev-a", 'a');
  Peer& b = NewPeer("dev-b", 'b');
  Peer& expected = NewPeer("dev-c", 'c');
  Introduce(a, b);
  Serve(b);
  Result<std::shared_ptr<Conn>> conn = a.transport->DialAddr(Within(10s), b.Loopback(), "", expected.Key());
  ASSERT_FALSE(conn);
  EXPECT_TRUE(Is(conn.error(), ErrWrongPeer));
  EXPECT_EQ(conn.error().message(), "connect to " + b.Loopback() +
                                        ": the machine that answered is not the one we dialled: expected fingerprint " +
                                        shortFingerprint(expected.Key()) + ", got " + shortFingerprint(b.Key()));
  EXPECT_EQ(b.handled, 0);
}

TEST_F(TransportTest, AnUnknownClientFailsTheHandshake) {
  // Constructed before the peers so it sees every line logged during the test.
  LogCapture logs;
  Peer& stranger = NewPeer("dev-x", 'x');
  Peer& b = NewPeer("dev-b", 'b');
  // Only the client side knows the other's key, so the refusal must come from b checking its
  // roster.
  stranger.roster->Add(b.Key(), b.id, "b");  // the client trusts b; b does not know it
  EchoStreams();
  Serve(b);
  Result<std::shared_ptr<Conn>> conn = stranger.transport->DialAddr(Within(10s), b.Loopback(), "", b.Key());
  ASSERT_FALSE(conn);
  EXPECT_TRUE(Is(conn.error(), ErrAuthRejected)) << conn.error().message();
  EXPECT_EQ(b.handled, 0);
  // Run is stopped and joined before waiting, and the refusal line is still awaited because the
  // server may log it after the client's handshake has already failed.
  b.stop();
  b.runner.join();
  EXPECT_TRUE(logs.WaitFor("nodesync: accept: connection from an unknown or revoked device (fingerprint " +
                           shortFingerprint(stranger.Key()) + ")"))
      << logs.All();
}

TEST_F(TransportTest, DialCrossesOffersAndIgnoresProbesWithAWrongID) {
  // A real address service on an ephemeral loopback port, shared by both peers, so a's reported
  // address is loopback with its bound port.
  Result<std::unique_ptr<coordinator::AddressService>> stun = coordinator::AddressService::Start("127.0.0.1", "0");
  ASSERT_TRUE(stun);
  std::string stunAddr = "127.0.0.1:" + std::to_string((*stun)->Port());
  Peer& a = NewPeer("dev-a", 'a', stunAddr);
  Peer& b = NewPeer("dev-b", 'b', stunAddr);
  Introduce(a, b);
  EchoStreams();
  Serve(b);

  // A third party is listed first among b's addresses and answers every probe with
  // another device's id.
  Stranger mallory;
  // Only answers are rewritten: mallory's address is put first in b's candidate list, so a probes
  // it before any real address.
  board_.SetTamper([&](const std::string& type, const std::string& payload) -> std::optional<std::string> {
    if (type != "sync-answer") return payload;
    std::vector<std::string> c = *ParseAddressPayload(payload);
    c.insert(c.begin(), mallory.Address());
    return AddressPayload(c);
  });
  std::atomic<bool> stop{false};
  std::atomic<int> probes{0}, acksToMallory{0};
  std::thread impostor([&] {
    // The socket's tenth-of-a-second receive timeout is what lets this loop see stop.
    while (!stop) {
      auto got = mallory.Receive();
      if (!got) continue;
      std::string_view payload;
      // Datagrams that are not control datagrams, such as QUIC packets, are ignored.
      if (!IsControl(got->first, &payload)) continue;
      std::optional<Probe> p = ParseProbe(payload);
      if (!p) continue;
      if (p->type == "punchack") ++acksToMallory;
      if (p->type != "punch") continue;
      ++probes;
      // Mallory acknowledges and probes back under an id that is neither peer's, so a must neither
      // accept the path nor send mallory an acknowledgement.
      mallory.SendTo(got->second, ControlDatagram(ProbeJSON({"punchack", "dev-z"})));
      mallory.SendTo(got->second, ControlDatagram(ProbeJSON({"punch", "dev-z"})));
    }
  });

  Context ctx = Within(30s);
  Result<std::vector<std::string>> ours = a.transport->Candidates(ctx);
  ASSERT_TRUE(ours);
  EXPECT_NE(std::find(ours->begin(), ours->end(), "127.0.0.1:" + std::to_string(a.transport->Port())), ours->end())
      << "the address service's answer is a candidate";

  Result<std::shared_ptr<Conn>> conn = a.transport->Dial(ctx, "dev-b", b.Key());
  // stop is set only after Dial returns, so mallory keeps answering for the whole dial.
  stop = true;
  impostor.join();
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_NE((*conn)->RemoteAddr(), mallory.Address());
  EXPECT_GT(probes, 0);
  EXPECT_EQ(acksToMallory, 0);
  EXPECT_EQ(RoundTrip(ctx, **conn, "over the punched path").value_or("<error>"), "over the punched path");
}

TEST_F(TransportTest, GarbageFromAnUnknownSourceLeavesAConnectionAlone) {
  Peer& a = NewPeer("dev-a", 'a');
  Peer& b = NewPeer("dev-b", 'b');
  Introduce(a, b);
  EchoStreams();
  Serve(b);
  Context ctx = Within(30s);
  Result<std::shared_ptr<Conn>> conn = a.transport->DialAddr(ctx, b.Loopback(), "", b.Key());
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_EQ(RoundTrip(ctx, **conn, "before").value_or("<error>"), "before");

  Stranger noise;
  using namespace std::string_literals;
  const std::string junk[] = {
      "",
      "\x01",
      "\0TWS"s,
      "\0TWS{\"t\":\"punchack\",\"id\":\"dev-a\"}"s,
      "\0TWS\xff\xfe not json"s,
      std::string(1200, '\xc3'),  // a long header with garbage behind it
      "\x40" + std::string(40, '\x11'),
      testing::Pattern(1350, 9),
  };
  // Each datagram goes twenty times to both sockets while the connection is open; afterwards it
  // must still echo and its context must not have ended.
  for (int round = 0; round < 20; ++round) {
    for (const std::string& j : junk) {
      noise.SendTo(b.transport->Port(), j);
      noise.SendTo(a.transport->Port(), j);
    }
  }
  EXPECT_EQ(RoundTrip(ctx, **conn, "after").value_or("<error>"), "after");
  EXPECT_FALSE((*conn)->Context().Done());
}

TEST_F(TransportTest, DialFailsWithinItsContext) {
  Peer& a = NewPeer("dev-a", 'a');
  Peer& b = NewPeer("dev-b", 'b');
  Introduce(a, b);
  Serve(b);
  Stranger silent;  // takes probes and never answers

  // Each case tampers with one envelope type and names the sentinel Dial must return within its
  // two seconds.
  struct Case {
    const char* name;
    Switchboard::Tamper tamper;
    const Sentinel* want;
  };
  const Case cases[] = {
      {"no answer",
       [](const std::string& type, const std::string& p) -> std::optional<std::string> {
         // Dropping the offer means b never learns of the dial and never answers.
         if (type == "sync-offer") return std::nullopt;
         return p;
       },
       &ErrNoAnswer},
      {"no path",
       [&](const std::string& type, const std::string& p) -> std::optional<std::string> {
         // The only candidate is a socket that takes probes and never replies, so punching cannot
         // succeed.
         if (type == "sync-answer") return AddressPayload({silent.Address()});
         return p;
       },
       &ErrSymmetricNAT},
      {"no usable address",
       [](const std::string& type, const std::string& p) -> std::optional<std::string> {
         // Neither candidate is usable: one host cannot resolve and the other has no port.
         if (type == "sync-answer") return AddressPayload({"no-such-host.invalid:1", "1.2.3.4"});
         return p;
       },
       &ErrNoUsablePeerAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tamper is replaced per case, so earlier cases do not leak into later ones.
    board_.SetTamper(c.tamper);
    Result<std::shared_ptr<Conn>> conn = a.transport->Dial(Within(2s), "dev-b", b.Key());
    ASSERT_FALSE(conn);
    EXPECT_TRUE(Is(conn.error(), *c.want)) << conn.error().message();
    // The message must equal the sentinel's text exactly, with nothing prefixed to it.
    EXPECT_EQ(conn.error().message(), c.want->text);
  }
}

}  // namespace
}  // namespace tw::nodesync
