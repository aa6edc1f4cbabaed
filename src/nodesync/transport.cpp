/*
 * Finds a direct UDP path to another device and opens a key-pinned QUIC connection over it. A dial
 * gathers this machine's candidates (interface addresses plus one learned from a STUN server),
 * sends them as a sync-offer through the signaller, and waits on a mailbox that HandleEnvelope
 * fills with the sync-answer. It then punches: it probes every peer candidate until an
 * acknowledgement confirms one, and connects there. The receiver of an offer mirrors this in a
 * background task: it gathers, answers and punches. Control datagrams from the endpoint's I/O
 * thread fan out to short-lived handlers owned by the STUN and punch loops.
 */
#include "nodesync/transport.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "base/log.hpp"
#include "base/task_group.hpp"
#include "devices/fingerprint.hpp"
#include "nodesync/control.hpp"
#include "nodesync/endpoint.hpp"
#include "nodesync/wait.hpp"

namespace tw::nodesync {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

// A STUN request is resent every 300 ms until 5 s have passed, which comes to about 17 requests.
constexpr auto kSTUNLimit = 5s;
constexpr auto kSTUNInterval = 300ms;
// Each punch round sends probes and waits up to 200 ms. After the first acknowledgement the
// probing continues for 1.5 s, so this side's handler stays registered to acknowledge the peer's
// probes while the peer's own punch completes.
constexpr auto kPunchTick = 200ms;
constexpr auto kPunchLinger = 1500ms;
// Bounds the whole of answering an offer: gathering, sending the answer and punching.
constexpr auto kAnswerTimeout = 30s;
// Acknowledgements beyond four that are not yet taken are dropped, because the Offer result is
// ignored.
constexpr size_t kAckQueue = 4;

using ControlHandler = std::function<void(std::string_view payload, const Addr& from)>;

}  // namespace

struct Transport::Impl {
  // Registers a handler that sees every control datagram until the returned guard goes.
  class HandlerGuard {
   public:
    // Clears the slot under the writer lock. dispatch may already hold a copy taken earlier, so a
    // handler can still run once after its guard is gone. Handlers therefore capture their
    // mailboxes by shared_ptr.
    HandlerGuard(Impl* t, size_t slot) : t_(t), slot_(slot) {}
    ~HandlerGuard() {
      WriterLock lock(t_->hmu);
      t_->handlers[slot_] = nullptr;
    }
    HandlerGuard(const HandlerGuard&) = delete;
    HandlerGuard& operator=(const HandlerGuard&) = delete;

   private:
    Impl* t_;
    size_t slot_;
  };

  // The guard is returned by value even though copying is deleted, which relies on guaranteed copy
  // elision.
  HandlerGuard onControl(ControlHandler h) {
    WriterLock lock(hmu);
    // The list never shrinks: a cleared slot is reused by the next handler.
    for (size_t i = 0; i < handlers.size(); ++i) {
      if (!handlers[i]) {
        handlers[i] = std::move(h);
        return HandlerGuard(this, i);
      }
    }
    handlers.push_back(std::move(h));
    return HandlerGuard(this, handlers.size() - 1);
  }

  // Handlers run on a snapshot taken outside the lock. A handler can therefore run while a guard
  // on another thread clears its slot, and registering a handler never waits for callbacks to
  // finish.
  void dispatch(std::string_view payload, const Addr& from) {
    std::vector<ControlHandler> copy;
    {
      ReaderLock lock(hmu);
      copy = handlers;
    }
    for (const ControlHandler& h : copy) {
      if (h) h(payload, from);
    }
  }

  std::vector<std::string> localCandidates() const;
  Result<std::string> reflexiveCandidate(const Context& ctx, const std::string& service);
  Result<std::vector<std::string>> candidates(const Context& ctx);
  Result<Addr> punch(const Context& ctx, const std::string& self, const std::string& peer,
                     const std::vector<std::string>& candidates);
  Result<std::shared_ptr<Conn>> connect(const Context& ctx, const Addr& to, const std::string& key,
                                        const std::string& serverName);
  void answerOffer(const Context& ctx, const std::string& from, const std::string& payload);

  // Set at construction.
  Config cfg;
  // Owned here. Its I/O thread calls dispatch through a raw Impl pointer until Close.
  std::unique_ptr<Endpoint> ep;
  // Cancelled by Close. It is the parent context for every offer being answered.
  Context life = Context::Background();
  std::function<void()> endLife;
  TaskGroup tasks;  // offers being answered

  SharedMutex hmu;
  std::vector<ControlHandler> handlers GUARDED_BY(hmu);

  Mutex mu;
  // Keyed by peer device id, one mailbox per peer. A newer Dial to the same peer replaces the
  // older entry.
  std::map<std::string, std::shared_ptr<Mailbox<std::vector<std::string>>>> answers GUARDED_BY(mu);
};

// Returns every non-loopback interface address that the endpoint can use, each with the endpoint's
// port. If getifaddrs fails the result is an empty list.
std::vector<std::string> Transport::Impl::localCandidates() const {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr) continue;
    int family = ifa->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    Addr a;
    // The copy length follows the family, so an IPv4 address copies only a sockaddr_in.
    a.len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::memcpy(&a.storage, ifa->ifa_addr, a.len);
    if (family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(ep->Port());
    } else {
      reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(ep->Port());
      reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_scope_id = 0;
    }
    if ((ifa->ifa_flags & IFF_LOOPBACK) != 0 || a.SkippedAsCandidate()) continue;
    // Addresses that For rejects for the socket's family are left out.
    if (!a.For(ep->Family())) continue;
    out.push_back(a.String());
  }
  freeifaddrs(list);
  return out;
}

// The first non-empty mapped address from any sender ends the wait. Cancellation of `ctx` fails
// the call through Take.
Result<std::string> Transport::Impl::reflexiveCandidate(const Context& ctx, const std::string& service) {
  TW_ASSIGN_OR_RETURN(Addr to, ResolveUDP(service), "resolve stun server: %w");
  auto replies = std::make_shared<Mailbox<std::string>>(1);
  HandlerGuard guard = onControl([replies](std::string_view payload, const Addr&) {
    std::string mapped = ParseSTUNResponse(payload);
    if (!mapped.empty()) (void)replies->Offer(std::move(mapped));  // one answer is enough
  });
  Clock::time_point limit = Clock::now() + kSTUNLimit;
  for (;;) {
    ep->SendControl(to, STUNRequest());
    TW_ASSIGN_OR_RETURN(std::optional<std::string> mapped,
                        replies->Take(ctx, std::min(Clock::now() + kSTUNInterval, limit)));
    if (mapped) return *mapped;
    if (Clock::now() >= limit) {
      return Unexpected(Error::WithKind(
          ErrNoSTUNReply,
          Sprintf("no reply from the address-discovery server at %s (is its UDP port reachable?)", service)));
    }
  }
}

// Without a STUN service, an empty local list is an error. With one, a STUN failure is only
// logged, so the returned list may still be empty. A mapped address that equals a local one is not
// added twice.
Result<std::vector<std::string>> Transport::Impl::candidates(const Context& ctx) {
  std::vector<std::string> list = localCandidates();
  std::string service = cfg.STUNAddr ? cfg.STUNAddr() : "";
  if (service.empty()) {
    if (list.empty()) return Unexpected(ErrNoAddress);
    return list;
  }
  Result<std::string> mapped = reflexiveCandidate(ctx, service);
  if (!mapped) {
    log::Printf("nodesync: %v", mapped.error());
  } else if (std::find(list.begin(), list.end(), *mapped) == list.end()) {
    list.push_back(*mapped);
  }
  return list;
}

// Candidates that do not resolve are skipped. The loop ends only when an acknowledgement has
// lingered or `ctx` ends. For example, with a 20 s context and no acknowledgement at all, it
// returns ErrSymmetricNAT after about 20 s.
Result<Addr> Transport::Impl::punch(const Context& ctx, const std::string& self, const std::string& peer,
                                    const std::vector<std::string>& candidates) {
  std::vector<Addr> targets;
  for (const std::string& c : candidates) {
    if (Result<Addr> a = ResolveUDP(c); a) targets.push_back(*a);
  }
  if (targets.empty()) return Unexpected(ErrNoUsablePeerAddress);
  auto acks = std::make_shared<Mailbox<Addr>>(kAckQueue);
  Endpoint* endpoint = ep.get();
  // Carries this side's id, which the peer's handler checks against the device it expects.
  std::string ack = ProbeJSON({"punchack", self});
  // Probes from any other device are ignored. A punch from the peer is answered at its source
  // address, which is the address its NAT opened.
  HandlerGuard guard = onControl([acks, endpoint, peer, ack](std::string_view payload, const Addr& from) {
    std::optional<Probe> p = ParseProbe(payload);
    if (!p || p->deviceID != peer) return;
    if (p->type == "punch") {
      endpoint->SendControl(from, ack);
    } else if (p->type == "punchack") {
      (void)acks->Offer(from);  // the first acknowledgement is the one that counts
    }
  });
  std::string probe = ProbeJSON({"punch", self});
  std::optional<Addr> confirmed;
  // Meaningful only once `confirmed` is set.
  Clock::time_point deadline;
  for (;;) {
    if (confirmed) {
      ep->SendControl(*confirmed, probe);
    } else {
      for (const Addr& a : targets) ep->SendControl(a, probe);
    }
    // A timeout at the tick gives nullopt. Only the end of `ctx` gives an error.
    Result<std::optional<Addr>> got = acks->Take(ctx, Clock::now() + kPunchTick);
    if (!got) {
      if (confirmed) return *confirmed;
      return Unexpected(ErrSymmetricNAT);
    }
    // Later acknowledgements, even from other addresses, do not change the path.
    if (*got && !confirmed) {
      confirmed = **got;
      deadline = Clock::now() + kPunchLinger;
    }
    if (confirmed && Clock::now() >= deadline) return *confirmed;
  }
}

// Wraps any failure with the target address. The key pins the server's certificate.
Result<std::shared_ptr<Conn>> Transport::Impl::connect(const Context& ctx, const Addr& to, const std::string& key,
                                                       const std::string& serverName) {
  TW_ASSIGN_OR_RETURN(std::shared_ptr<Conn> conn, ep->Connect(ctx, to, serverName, key), "connect to %s: %w",
                      to.String());
  log::Printf("nodesync: direct connection to %s established", to.String());
  return conn;
}

// A payload that cannot be parsed is dropped without a log. This side never dials: after punching,
// the dialler connects and Run accepts.
void Transport::Impl::answerOffer(const Context& parent, const std::string& from, const std::string& payload) {
  std::optional<std::vector<std::string>> theirs = ParseAddressPayload(payload);
  if (!theirs) return;
  auto [ctx, cancel] = Context::WithTimeout(parent, kAnswerTimeout);
  Result<std::vector<std::string>> ours = candidates(ctx);
  if (!ours) {
    cancel();
    log::Printf("nodesync: gathering our addresses: %v", ours.error());
    return;
  }
  // The answer goes out before punching so the dialler can punch at the same time.
  if (Result<> sent = cfg.Signaller->SendEnvelope(from, "sync-answer", AddressPayload(*ours)); !sent) {
    cancel();
    log::Printf("nodesync: replying to %s: %v", from, sent.error());
    return;
  }
  std::string self = cfg.DeviceID ? cfg.DeviceID() : "";
  if (Result<Addr> path = punch(ctx, self, from, *theirs); !path) {
    log::Printf("nodesync: opening a path for %s: %v", from, path.error());
  }
  cancel();
}

// ---- Transport --------------------------------------------------------------------------

Transport::Transport(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Transport::~Transport() { (void)Close(); }  // nothing to report from a destructor

// Creates the endpoint last. If opening it fails, the Impl is simply released.
Result<std::unique_ptr<Transport>> Transport::New(Config cfg) {
  auto impl = std::make_shared<Impl>();
  impl->cfg = std::move(cfg);
  auto [life, end] = Context::WithCancel(Context::Background());
  impl->life = life;
  impl->endLife = end;
  Endpoint::Options opts;
  opts.port = impl->cfg.Port;
  std::shared_ptr<const nodelink::Identity> identity = impl->cfg.Identity;
  opts.certificate = [identity] { return identity->TLSCertificate(); };
  Impl* raw = impl.get();  // the endpoint's thread ends in Close, before the Impl goes
  opts.onControl = [raw](std::string_view payload, const Addr& from) { raw->dispatch(payload, from); };
  TW_ASSIGN_OR_RETURN(impl->ep, Endpoint::Open(std::move(opts)), "open sync socket: %w");
  return std::unique_ptr<Transport>(new Transport(std::move(impl)));
}

uint16_t Transport::Port() const { return impl_->ep->Port(); }

// Listens with an authorizer that admits only keys the Known roster resolves. Each accepted
// connection is served on its own task and closed after the handler returns. The loop ends when
// `ctx` ends or the endpoint is closed.
Result<> Transport::Run(const Context& ctx) {
  std::shared_ptr<const KnownKeys> known = impl_->cfg.Known;
  impl_->ep->Listen(
      [known](std::string_view key) -> Result<> {
        if (known && known->Lookup(key)) return Ok();
        return Unexpected(Error::New(Sprintf("connection from an unknown or revoked device (fingerprint %s)",
                                             devices::HumanFingerprint(devices::Fingerprint(key)))));
      },
      [](const Error& e) { log::Printf("nodesync: accept: %v", e); });
  TaskGroup serving;
  for (;;) {
    Result<std::shared_ptr<Conn>> conn = impl_->ep->Accept(ctx);
    if (!conn) {
      // Any other accept error is logged and accepting continues.
      if (ctx.Done() || Is(conn.error(), ErrConnectionClosed)) break;
      log::Printf("nodesync: accept: %v", conn.error());
      continue;
    }
    PeerHandler handler = impl_->cfg.Handler;
    serving.Go([known, handler, ctx, c = *conn](std::stop_token) {
      // The lookup is repeated here to get the device id and name. An entry with no id closes the
      // connection without calling the handler.
      std::optional<KnownKeys::Device> device = known ? known->Lookup(c->PeerKey()) : std::nullopt;
      if (device && !device->id.empty() && handler) handler(ctx, device->id, device->name, c);
      (void)c->Close();  // the handler is done with it either way
    });
  }
  impl_->ep->StopListening();
  serving.Close();
  return Ok();
}

bool Transport::Serving() const { return impl_->ep->Listening(); }

Result<std::shared_ptr<Conn>> Transport::Dial(const Context& ctx, const std::string& peerDeviceID,
                                              const std::string& peerPublicKey) {
  // The mailbox is registered before the offer is sent, because HandleEnvelope drops an answer
  // that has no mailbox waiting.
  auto answer = std::make_shared<Mailbox<std::vector<std::string>>>(1);
  {
    MutexLock lock(impl_->mu);
    impl_->answers[peerDeviceID] = answer;
  }
  // Erases the entry only if it still holds this dial's mailbox, so a newer dial to the same peer
  // keeps its own. The references point at locals that outlive it.
  struct Unregister {
    Impl* t;
    const std::string& id;
    const std::shared_ptr<Mailbox<std::vector<std::string>>>& box;
    ~Unregister() {
      MutexLock lock(t->mu);
      auto it = t->answers.find(id);
      if (it != t->answers.end() && it->second == box) t->answers.erase(it);
    }
  } unregister{impl_.get(), peerDeviceID, answer};

  TW_ASSIGN_OR_RETURN(std::vector<std::string> ours, impl_->candidates(ctx));
  TW_TRY(impl_->cfg.Signaller->SendEnvelope(peerDeviceID, "sync-offer", AddressPayload(ours)),
         "reach the other machine through the coordinator: %w");
  // No deadline of its own: it waits until `ctx` ends. Both an error and an empty result become
  // ErrNoAnswer.
  Result<std::optional<std::vector<std::string>>> theirs = answer->Take(ctx);
  if (!theirs || !*theirs) return Unexpected(ErrNoAnswer);
  std::string self = impl_->cfg.DeviceID ? impl_->cfg.DeviceID() : "";
  // Punch errors are returned unwrapped, so callers can compare the text directly.
  TW_ASSIGN_OR_RETURN(Addr path, impl_->punch(ctx, self, peerDeviceID, **theirs));
  // An empty server name, with the peer pinned by its key alone.
  return impl_->connect(ctx, path, peerPublicKey, "");
}

Result<std::shared_ptr<Conn>> Transport::DialAddr(const Context& ctx, const std::string& address,
                                                  const std::string& serverName, const std::string& peerPublicKey) {
  TW_ASSIGN_OR_RETURN(Addr to, ResolveUDP(address), "resolve %s: %w", address);
  return impl_->connect(ctx, to, peerPublicKey, serverName);
}

// Offers are answered on a task under the transport's lifetime context. Answers go to the mailbox
// of the dial waiting for that sender. Other types are ignored.
void Transport::HandleEnvelope(std::string_view type, std::string_view from, std::string_view payload) {
  if (type == "sync-offer") {
    std::shared_ptr<Impl> t = impl_;
    (void)t->tasks.Go([t, from = std::string(from), payload = std::string(payload)](std::stop_token) {
      t->answerOffer(t->life, from, payload);
    });  // refused only once the transport is closing
    return;
  }
  if (type != "sync-answer") return;
  std::optional<std::vector<std::string>> theirs = ParseAddressPayload(payload);
  if (!theirs) return;
  std::shared_ptr<Mailbox<std::vector<std::string>>> box;
  {
    MutexLock lock(impl_->mu);
    auto it = impl_->answers.find(std::string(from));
    if (it != impl_->answers.end()) box = it->second;
  }
  if (box) (void)box->Offer(std::move(*theirs));  // a second answer for one dial is dropped
}

// The order matters. Ending the lifetime context cuts short the offer tasks. Closing the tasks
// comes next. Closing the endpoint last stops the I/O thread before the Impl behind its raw
// pointer can go.
Result<> Transport::Close() {
  impl_->endLife();
  impl_->tasks.Close();
  impl_->ep->Close();
  return Ok();
}

Result<std::vector<std::string>> Transport::Candidates(const Context& ctx) { return impl_->candidates(ctx); }

}  // namespace tw::nodesync
