// Throughput of the direct transport: MIB mebibytes over one stream from one transport to
// another, the receiver checking their SHA-256. Prints one JSON line: wall time, MiB/s and
// the process's CPU time (user + sys, both transports) per GiB, less what the receiver
// spent hashing.
//   tw_quic_bench loopback MIB
//   tw_quic_bench nat MIB   (root; $TW_BIN_DIR/coordinator) from one home network behind a
//                           NAT to another, after the devices found each other through
//                           the coordinator's address service and punched a path
#include <openssl/evp.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/random.hpp"
#include "nodelink/identity.hpp"
#include "nodesync/transport.hpp"
#include "testing/netlab.hpp"

namespace tw::nodesync {
namespace {

using namespace std::chrono_literals;

// One block is one MiB, so `mib` also counts the blocks sent, and the receiver reads into buffers
// of the same size: 3 MiB is three writes of 1,048,576 bytes.
constexpr size_t kBlock = 1 << 20;

// Known-keys set holding exactly one public key, the peer's, so each transport accepts only the
// other; any other key gets nullopt.
class OneKey : public KnownKeys {
 public:
  explicit OneKey(std::string key) : key_(std::move(key)) {}
  // The match is exact, and whichever side asks, the match always maps to the device named
  // "sender".
  std::optional<Device> Lookup(std::string_view key) const override {
    if (key != key_) return std::nullopt;
    return Device{"sender", "sender"};
  }

 private:
  const std::string key_;
};

// Hands each envelope to the addressee; offers inside its namespace, where it gathers
// its own addresses. The device map is filled once every transport exists, before any
// dial.
class Relay : public EnvelopeSender {
 public:
  // Non-owning pointers to a device's transport and the thread of its home namespace, filled in by
  // nat() after both transports are served.
  struct Device {
    Transport* transport = nullptr;
    testing::NetnsThread* home = nullptr;
  };
  using Devices = std::map<std::string, Device>;
  // The map is shared by pointer, so entries added after both relays are built are still visible
  // to them.
  Relay(std::string self, std::shared_ptr<const Devices> devices)
      : self_(std::move(self)), devices_(std::move(devices)) {}
  // An unknown addressee fails with "no such device", which is also what any envelope sent before
  // nat() fills the map gets. A sync-offer is queued on the addressee's namespace thread and its
  // future is dropped, so the call returns without waiting. Every other type is handled at once,
  // on the calling thread.
  Result<> SendEnvelope(const std::string& to, const std::string& type, const std::string& payload) override {
    auto it = devices_->find(to);
    if (it == devices_->end()) return Unexpected(Error::New("no such device"));
    // Copied by value, together with type and payload, because the queued lambda may run after
    // this call has returned.
    Device d = it->second;
    if (type == "sync-offer") {
      (void)d.home->Do([d, type, payload, from = self_] { d.transport->HandleEnvelope(type, from, payload); });
    } else {
      d.transport->HandleEnvelope(type, self_, payload);
    }
    return Ok();
  }

 private:
  // Name reported to the addressee as the envelope's sender.
  const std::string self_;
  const std::shared_ptr<const Devices> devices_;
};

// Signaller for loopback, where the sender dials an address directly; every envelope fails.
class NoSignalling : public EnvelopeSender {
 public:
  Result<> SendEnvelope(const std::string&, const std::string&, const std::string&) override {
    return Unexpected(Error::New("no coordinator in this benchmark"));
  }
};

// Whole seconds plus microseconds: {2, 500000} gives 2.5.
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// User plus system CPU of the whole process, so the threads of both transports and the receiver's
// hashing are counted together; measure subtracts the hashing afterwards.
double processCPU() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return seconds(r.ru_utime) + seconds(r.ru_stime);
}

// CPU time of the calling thread only, so the time the receiver spends on one hash update leaves
// out every other thread. For example, 1 s and 5 ns gives 1000000005.
int64_t threadCPUNanos() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Two lowercase digits per byte, so a 32-byte digest becomes 64 characters; `two` holds the two
// digits and the terminating NUL.
std::string hex(const unsigned char* data, size_t len) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", data[i]);
    out += two;
  }
  return out;
}

// Owns one OpenSSL digest context. Hex finalises it, so each object yields one digest.
class Sha256 {
 public:
  Sha256() : md_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(md_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(md_); }
  void Update(const char* data, size_t len) { EVP_DigestUpdate(md_, data, len); }
  std::string Hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(md_, out, &len);
    return hex(out, len);
  }

 private:
  EVP_MD_CTX* md_;
};

// Reads the first stream of each connection to its end, hashing it, and answers with
// the digest in hex.
PeerHandler sink(std::shared_ptr<std::atomic<int64_t>> hashNanos) {
  // Captures the shared counter, so the counter lives as long as the handler; measure reads it on
  // another thread, which is why it is atomic.
  return [hashNanos](const Context& ctx, const std::string&, const std::string&, std::shared_ptr<Conn> conn) {
    // Only the first stream is read; if accepting it fails, the handler returns without answering.
    Result<std::shared_ptr<Stream>> s = conn->AcceptStream(ctx);
    if (!s) return;
    Sha256 sum;
    std::vector<char> buf(kBlock);
    for (;;) {
      Result<size_t> n = (*s)->Read(ctx, buf);
      if (!n) {
        std::fprintf(stderr, "receiver: %s\n", n.error().message().c_str());
        return;
      }
      // A zero-length read means the sender called CloseWrite.
      if (*n == 0) break;
      // Only the hash update is timed, so reads and transport work stay in the reported CPU
      // figure.
      int64_t t0 = threadCPUNanos();
      sum.Update(buf.data(), *n);
      *hashNanos += threadCPUNanos() - t0;
    }
    // Closing the write side lets the sender's reply loop reach end of stream; if the write fails,
    // the stream is not closed.
    if ((*s)->Write(ctx, sum.Hex())) (void)(*s)->CloseWrite();
    (void)conn->AcceptStream(ctx);  // until the sender closes
  };
}

// One benchmark endpoint: its identity, its transport, a cancel function for the transport's run
// context, and the thread running it.
struct Peer {
  std::shared_ptr<const nodelink::Identity> identity;
  std::unique_ptr<Transport> transport;
  std::function<void()> stop;
  std::thread runner;

  // The run context is cancelled and the thread joined before Close, so Close never runs while Run
  // is still running.
  ~Peer() {
    if (stop) stop();
    if (runner.joinable()) runner.join();
    if (transport) (void)transport->Close();
  }
};

// Returns null if the random seed or the identity cannot be made; callers check for that.
std::shared_ptr<const nodelink::Identity> newIdentity() {
  Result<std::string> seed = RandomBytes(32);
  if (!seed) return nullptr;
  Result<std::shared_ptr<const nodelink::Identity>> id = nodelink::Identity::FromSeed(*seed);
  return id ? *id : nullptr;
}

// Loopback defaults: an empty STUN address, device ID "bench" and no signalling. nat() overrides
// all three. The sender gets a null handler.
Config config(const Peer& self, const std::string& knownKey, PeerHandler handler) {
  Config cfg;
  cfg.Identity = self.identity;
  cfg.Known = std::make_shared<OneKey>(knownKey);
  cfg.STUNAddr = [] { return std::string(); };
  cfg.DeviceID = [] { return std::string("bench"); };
  cfg.Signaller = std::make_shared<NoSignalling>();
  cfg.Handler = std::move(handler);
  return cfg;
}

// Runs the transport on its own thread, keeping the cancel function in p.stop for the destructor.
// It then spins until Serving() reports true, so Port() and dials only happen once the transport
// serves. The thread captures `p` by reference, so the Peer must stay where it is.
Result<> serve(Peer& p, Config cfg) {
  TW_ASSIGN_OR_RETURN(p.transport, Transport::New(std::move(cfg)));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  p.stop = cancel;
  p.runner = std::thread([&p, ctx] { (void)p.transport->Run(ctx); });
  while (!p.transport->Serving()) std::this_thread::yield();
  return Ok();
}

// Sends `mib` MiB of random blocks over one new stream of `conn` and compares the digest
// the receiver answers with; prints the figures.
int measure(Conn& conn, size_t mib, const std::atomic<int64_t>& hashNanos) {
  // One random MiB is sent `mib` times. The expected digest over that repetition is computed
  // before the clock starts, so the sender's hashing is not timed.
  Result<std::string> block = RandomBytes(kBlock);
  if (!block) return 1;
  Sha256 want;
  for (size_t i = 0; i < mib; ++i) want.Update(block->data(), block->size());
  std::string expected = want.Hex();

  // This timeout covers the whole transfer; it is separate from the 30 s dial context.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 600s);
  // Wall and CPU time run from before the stream is opened until the digest has been read.
  double cpu0 = processCPU();
  auto t0 = std::chrono::steady_clock::now();
  Result<std::shared_ptr<Stream>> s = conn.OpenStream(ctx);
  if (!s) {
    std::fprintf(stderr, "open stream: %s\n", s.error().message().c_str());
    return 1;
  }
  for (size_t i = 0; i < mib; ++i) {
    if (Result<> ok = (*s)->Write(ctx, *block); !ok) {
      std::fprintf(stderr, "write: %s\n", ok.error().message().c_str());
      return 1;
    }
  }
  (void)(*s)->CloseWrite();
  // Collected until end of stream; a hex SHA-256 is 64 characters, but the loop keeps any length.
  std::string reply;
  char buf[128];
  for (;;) {
    Result<size_t> n = (*s)->Read(ctx, buf);
    if (!n) {
      std::fprintf(stderr, "read digest: %s\n", n.error().message().c_str());
      return 1;
    }
    if (*n == 0) break;
    reply.append(buf, *n);
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = processCPU() - cpu0;
  cancel();
  // Derived figures. For example, 2048 MiB in 4 s gives 512 MiB/s. With 3.0 s of CPU, 1.0 s of it
  // hashing, the transfer used (3.0 − 1.0) / 2 GiB = 1.0 s per GiB.
  double hashCPU = static_cast<double>(hashNanos.load()) / 1e9;
  double gib = static_cast<double>(mib) / 1024;
  std::printf(
      "{\"mib\":%zu,\"seconds\":%.3f,\"mib_per_s\":%.1f,\"cpu_s\":%.3f,\"hash_cpu_s\":%.3f,"
      "\"cpu_s_per_gib\":%.3f,\"sha256\":\"%s\"}\n",
      mib, wall, static_cast<double>(mib) / wall, cpu, hashCPU, (cpu - hashCPU) / gib,
      reply == expected ? "ok" : "mismatch");
  // The exit status is 0 when the digests match, 2 on a mismatch and 1 on any earlier error.
  return reply == expected ? 0 : 2;
}

// Measures over a dialled connection, then closes it.
int measureOver(const Result<std::shared_ptr<Conn>>& conn, size_t mib, const std::atomic<int64_t>& hashNanos) {
  // A failed dial is reported and returns 1; otherwise the connection is closed after measuring,
  // whatever the result.
  if (!conn) {
    std::fprintf(stderr, "dial: %s\n", conn.error().message().c_str());
    return 1;
  }
  int rc = measure(**conn, mib, hashNanos);
  (void)(*conn)->Close();
  return rc;
}

// Prints the error under the given label and reports whether the start succeeded.
bool started(const Result<>& ok, const char* who) {
  if (!ok) std::fprintf(stderr, "%s: %s\n", who, ok.error().message().c_str());
  return ok.has_value();
}

// Both transports run in this process, and each trusts the other's key. The receiver is served
// first, so its port is known when the sender dials 127.0.0.1. Because || short-circuits, the
// sender is not started if the receiver fails.
int loopback(size_t mib) {
  Peer receiver, sender;
  receiver.identity = newIdentity();
  sender.identity = newIdentity();
  if (!receiver.identity || !sender.identity) return 1;
  auto hashNanos = std::make_shared<std::atomic<int64_t>>(0);
  if (!started(serve(receiver, config(receiver, sender.identity->Public(), sink(hashNanos))), "receiver") ||
      !started(serve(sender, config(sender, receiver.identity->Public(), nullptr)), "sender")) {
    return 1;
  }
  // The 30 s context bounds only the dial; the measurement uses its own context.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30s);
  Result<std::shared_ptr<Conn>> conn = sender.transport->DialAddr(
      ctx, "127.0.0.1:" + std::to_string(receiver.transport->Port()), "receiver", receiver.identity->Public());
  cancel();
  return measureOver(conn, mib, *hashNanos);
}

// Restricted NAT to restricted NAT: each transport is made in its home namespace.
int nat(size_t mib) {
  // An empty reason means the lab can be used.
  if (std::string why = testing::LabUnavailable(); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  testing::Lab lab;
  if (!lab.Build(testing::Net::RestrictedNAT, testing::Net::RestrictedNAT) || !lab.StartCoordinator()) {
    std::fprintf(stderr, "could not build the networks or start the coordinator\n");
    return 1;
  }
  // Each thread runs the tasks given to Do inside that home's namespace; .get() waits for the
  // task's result.
  testing::NetnsThread homeA(lab.Home("a")), homeB(lab.Home("b"));
  if (!homeA.ok() || !homeB.ok()) return 1;
  Peer receiver, sender;
  receiver.identity = newIdentity();
  sender.identity = newIdentity();
  if (!receiver.identity || !sender.identity) return 1;
  std::string stun = std::string(testing::kLabCoordinatorIP) + ":" + std::to_string(testing::kLabSTUNPort);
  auto hashNanos = std::make_shared<std::atomic<int64_t>>(0);
  // Starts empty. Relays only find devices after both transports exist and the map below is
  // filled.
  auto devices = std::make_shared<Relay::Devices>();
  Config rcfg = config(receiver, sender.identity->Public(), sink(hashNanos));
  Config scfg = config(sender, receiver.identity->Public(), nullptr);
  // These IDs are the names the relays look up, so they must match the map keys.
  rcfg.DeviceID = [] { return std::string("receiver"); };
  scfg.DeviceID = [] { return std::string("sender"); };
  // Both transports use the coordinator's address service in the lab.
  for (Config* c : {&rcfg, &scfg}) c->STUNAddr = [stun] { return stun; };
  rcfg.Signaller = std::make_shared<Relay>("receiver", devices);
  scfg.Signaller = std::make_shared<Relay>("sender", devices);
  // The receiver is made in home b and the sender in home a. Each .get() waits until that
  // transport serves.
  if (!started(homeB.Do([&] { return serve(receiver, std::move(rcfg)); }).get(), "receiver") ||
      !started(homeA.Do([&] { return serve(sender, std::move(scfg)); }).get(), "sender")) {
    return 1;
  }
  (*devices)["receiver"] = {receiver.transport.get(), &homeB};
  (*devices)["sender"] = {sender.transport.get(), &homeA};
  // Copied out, because the dial lambda captures by reference.
  std::string key = receiver.identity->Public();
  // The dial runs on home a's thread, in the sender's namespace, and goes by device name; its
  // envelopes pass through the relays.
  Result<std::shared_ptr<Conn>> conn = homeA
                                           .Do([&] {
                                             auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30s);
                                             Result<std::shared_ptr<Conn>> c =
                                                 sender.transport->Dial(ctx, "receiver", key);
                                             cancel();
                                             return c;
                                           })
                                           .get();
  return measureOver(conn, mib, *hashNanos);
}

}  // namespace
}  // namespace tw::nodesync

// strtoul turns a non-numeric count into 0. Status 64 is the conventional usage-error code.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "loopback") == 0) {
    return tw::nodesync::loopback(std::strtoul(argv[2], nullptr, 10));
  }
  if (argc == 3 && std::strcmp(argv[1], "nat") == 0) {
    return tw::nodesync::nat(std::strtoul(argv[2], nullptr, 10));
  }
  std::fprintf(stderr, "usage: %s loopback|nat MIB\n", argv[0]);
  return 64;
}
