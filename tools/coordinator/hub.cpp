/*
 * Tracks which devices have a live signalling socket on this instance and relays envelopes among
 * them. Each Socket handler passes its open, message and close events to join, receive and leave.
 * The Hub keeps peers_ (device id to current socket and connection number), accounts_ (account to
 * online device ids) and sockets_ (sockets per account) under mu_. Store lookups for device
 * status, accepted contacts and last-seen times run with mu_ released, and sockets are copied out
 * of the tables so that frames are sent after unlocking. Attach must come before any socket joins,
 * because join, leave and relay checks go through service_.
 */
#include "coordinator/hub.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/rawjson.hpp"
#include "coordinator/envelope.hpp"

namespace tw::coordinator {

namespace {

// Orders the two ids so that (a, b) and (b, a) give the same key: "x" and "y" give "x:y" in either
// order.
std::string pairKey(const std::string& a, const std::string& b) { return a < b ? a + ":" + b : b + ":" + a; }

// Payload of the contact-online and contact-offline notices, naming the account by its id.
std::string userPayload(const std::string& accountId) {
  rawjson::ObjectWriter w;
  w.String("userId", accountId);
  return std::move(w).Finish();
}

// Send results are ignored, so a failed delivery to one socket does not stop delivery to the rest.
void sendAll(const std::vector<std::shared_ptr<http::WebSocket>>& sockets, const std::string& frame) {
  for (const auto& s : sockets) (void)s->Send(frame);
}

}  // namespace

// One device's socket. Its handler calls all come on the socket's loop, one at a time.
class Hub::Socket final : public http::WebSocketHandler {
 public:
  // Keeps copies of the ids, so the handler does not depend on the Device outliving it.
  Socket(Hub& hub, const Device& d) : hub_(hub), deviceId_(d.id), accountId_(d.accountId) {}
  void Open(std::shared_ptr<http::WebSocket> socket) override {
    socket_ = std::move(socket);
    last_ = hub_.clock_();
    // The bucket starts full and refills from the open time; join may close the socket at once,
    // leaving joined_ false.
    tokens_ = hub_.limits_.envelopeBurst;
    hub_.join(*this);
  }
  void Message(std::string_view data, bool text) override { hub_.receive(*this, data, text); }
  // leave returns at once for a socket that never joined.
  void Closed() override { hub_.leave(*this); }

  // Takes one envelope's worth from the bucket; false when it is empty.
  bool take() {
    auto now = hub_.clock_();
    double elapsed = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    // Refill is elapsed seconds times envelopesPerSecond, capped at envelopeBurst. With the
    // defaults of 100 per second and 200: an emptied bucket holds 50 tokens after 0.5 s, and 200
    // rather than 300 after 3 s.
    tokens_ = std::min(hub_.limits_.envelopeBurst, tokens_ + elapsed * hub_.limits_.envelopesPerSecond);
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

  Hub& hub_;
  const std::string deviceId_;
  const std::string accountId_;
  std::shared_ptr<http::WebSocket> socket_;
  // Set on joining; leave compares it with peers_ to learn whether this socket is still the
  // device's current one.
  uint64_t conn_ = 0;
  bool joined_ = false;
  // Malformed frames in a row; any well-formed envelope resets it.
  int badFrames_ = 0;
  double tokens_ = 0;
  std::chrono::steady_clock::time_point last_;
};

Hub::Hub(HubLimits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}
Hub::~Hub() = default;

void Hub::Attach(Service& service) { service_ = &service; }

// A missing entry means no sockets yet. Several upgrades can pass this test at the same time, so
// join checks the count again.
bool Hub::HasRoom(const std::string& accountId) {
  MutexLock lock(mu_);
  auto it = sockets_.find(accountId);
  return it == sockets_.end() || it->second < limits_.socketsPerAccount;
}

std::unique_ptr<http::WebSocketHandler> Hub::NewSocket(const Device& device) {
  return std::make_unique<Socket>(*this, device);
}

bool Hub::Online(const std::string& deviceId) {
  MutexLock lock(mu_);
  return peers_.contains(deviceId);
}

size_t Hub::OnlineDevices() {
  MutexLock lock(mu_);
  return peers_.size();
}

// The socket is copied out under the lock and closed after unlocking, since closing may lead to
// leave, which locks mu_ again.
void Hub::Disconnect(const std::string& deviceId) {
  std::shared_ptr<http::WebSocket> socket;
  {
    MutexLock lock(mu_);
    auto it = peers_.find(deviceId);
    if (it == peers_.end()) return;
    socket = it->second.socket;
  }
  socket->Close(http::kClosePolicy, "device removed or revoked");
}

// Devices listed in accounts_ without an entry in peers_ are skipped.
std::vector<std::shared_ptr<http::WebSocket>> Hub::socketsOf(const std::string& accountId, const std::string& skip) {
  std::vector<std::shared_ptr<http::WebSocket>> out;
  auto it = accounts_.find(accountId);
  if (it == accounts_.end()) return out;
  for (const auto& id : it->second) {
    if (id == skip) continue;
    auto p = peers_.find(id);
    if (p != peers_.end()) out.push_back(p->second.socket);
  }
  return out;
}

// The store is asked with mu_ released; a store failure is logged and no notice is sent.
void Hub::notifyContacts(const std::string& accountId, std::string_view frame) {
  auto contacts = service_->store().AcceptedContacts(accountId);
  if (!contacts) {
    log::Printf("coordinator: contacts of %s: %v", accountId, contacts.error());
    return;
  }
  std::vector<std::shared_ptr<http::WebSocket>> targets;
  {
    MutexLock lock(mu_);
    for (const auto& c : *contacts) {
      auto s = socketsOf(c, "");
      targets.insert(targets.end(), s.begin(), s.end());
    }
  }
  sendAll(targets, std::string(frame));
}

void Hub::join(Socket& s) {
  // A device revoked or removed while its socket was being opened is not let in.
  auto current = service_->store().DeviceByID(s.deviceId_);
  if (!current || current->status != kActive) {
    s.socket_->Close(http::kClosePolicy, "device removed or revoked");
    return;
  }
  // Past the status check the device joins, unless its account already holds socketsPerAccount
  // sockets.
  std::shared_ptr<http::WebSocket> replaced;
  std::vector<std::shared_ptr<http::WebSocket>> siblings;
  std::vector<std::string> online;
  bool firstOfAccount = false;
  {
    MutexLock lock(mu_);
    size_t& count = sockets_[s.accountId_];
    // With the default of 32, the 33rd socket of an account is closed here. joined_ stays false,
    // so leave does not decrement a count that was never raised.
    if (count >= limits_.socketsPerAccount) {
      s.socket_->Close(http::kClosePolicy, "too many connections for this account");
      return;
    }
    ++count;
    s.joined_ = true;
    // Every join gets a new number, so the later leave of a replaced socket finds another conn in
    // peers_ and changes nothing.
    s.conn_ = ++nextConn_;
    auto& devices = accounts_[s.accountId_];
    // True when no other device of the account is online; only then are the contacts told.
    firstOfAccount = devices.empty();
    auto [it, fresh] = peers_.try_emplace(s.deviceId_);
    // A second socket of the same device takes the place of the first; the old one is closed after
    // unlocking. Siblings are told only for a fresh device, since they already saw it come online.
    if (!fresh) replaced = std::move(it->second.socket);
    it->second = Peer{s.accountId_, s.conn_, s.socket_};
    devices.insert(s.deviceId_);
    for (const auto& id : devices) {
      if (id != s.deviceId_) online.push_back(id);
    }
    if (fresh) siblings = socketsOf(s.accountId_, s.deviceId_);
  }
  if (replaced) replaced->Close(http::kClosePolicy, "replaced by a newer connection of this device");

  // For each accepted contact with a device online: its account id and its device ids, sorted.
  // Contacts with no device online are left out.
  std::vector<std::pair<std::string, std::vector<std::string>>> contactDevices;
  auto contacts = service_->store().AcceptedContacts(s.accountId_);
  // On a store failure the welcome still goes out, listing no contacts.
  if (!contacts) log::Printf("coordinator: contacts of %s: %v", s.accountId_, contacts.error());
  {
    MutexLock lock(mu_);
    for (const auto& c : contacts.value_or(std::vector<std::string>{})) {
      auto it = accounts_.find(c);
      if (it == accounts_.end() || it->second.empty()) continue;
      std::vector<std::string> ids(it->second.begin(), it->second.end());
      std::sort(ids.begin(), ids.end());
      contactDevices.emplace_back(c, std::move(ids));
    }
  }
  std::sort(online.begin(), online.end());
  (void)s.socket_->Send(NoticeFrame("welcome", "", WelcomePayload(online, contactDevices)));
  sendAll(siblings, NoticeFrame("device-online", s.deviceId_, ""));
  if (firstOfAccount) notifyContacts(s.accountId_, NoticeFrame("contact-online", "", userPayload(s.accountId_)));
  // Last seen is updated on joining and on leaving; a failure is only logged.
  if (auto touched = service_->store().TouchDevice(s.deviceId_, Now()); !touched) {
    log::Printf("coordinator: last seen of %s: %v", s.deviceId_, touched.error());
  }
}

void Hub::leave(Socket& s) {
  if (!s.joined_) return;
  std::vector<std::shared_ptr<http::WebSocket>> siblings;
  bool lastOfAccount = false;
  bool wasCurrent = false;
  {
    MutexLock lock(mu_);
    auto count = sockets_.find(s.accountId_);
    // The count drops for every joined socket, and the entry is erased at zero.
    if (count != sockets_.end() && --count->second == 0) sockets_.erase(count);
    auto it = peers_.find(s.deviceId_);
    // A socket replaced by a newer one of the same device leaves no trace.
    if (it != peers_.end() && it->second.conn == s.conn_) {
      wasCurrent = true;
      peers_.erase(it);
      auto& devices = accounts_[s.accountId_];
      devices.erase(s.deviceId_);
      if (devices.empty()) {
        accounts_.erase(s.accountId_);
        lastOfAccount = true;
      }
      // Collected after this device is removed, so it is not sent a notice about itself.
      siblings = socketsOf(s.accountId_, "");
    }
  }
  if (!wasCurrent) return;
  sendAll(siblings, NoticeFrame("device-offline", s.deviceId_, ""));
  if (lastOfAccount) notifyContacts(s.accountId_, NoticeFrame("contact-offline", "", userPayload(s.accountId_)));
  if (auto touched = service_->store().TouchDevice(s.deviceId_, Now()); !touched) {
    log::Printf("coordinator: last seen of %s: %v", s.deviceId_, touched.error());
  }
}

// Only allowed answers are cached, so a refused pair goes to the store on every envelope. With a
// 30 s TTL, a pair confirmed at t=0 is answered from the cache until t=30.
Result<bool> Hub::mayAddress(const std::string& from, const std::string& to) {
  if (from == to) return true;
  std::string key = pairKey(from, to);
  {
    MutexLock lock(mu_);
    auto it = contactCache_.find(key);
    if (it != contactCache_.end() && clock_() < it->second) return true;
  }
  TW_ASSIGN_OR_RETURN(bool allowed, service_->MayAddress(from, to));
  if (allowed) {
    MutexLock lock(mu_);
    // Bounded by the number of contact pairs that are in use.
    contactCache_[key] = clock_() + limits_.contactCacheTTL;
  }
  return allowed;
}

void Hub::receive(Socket& s, std::string_view data, bool text) {
  // A socket turned away on joining is closing; what it still sends goes nowhere.
  if (!s.joined_) return;
  // Checks run in order: binary frames close, then the rate limit, then parsing, so a malformed
  // frame still costs a token.
  if (!text) {
    s.socket_->Close(http::kCloseUnsupported, "envelopes are JSON text frames");
    return;
  }
  if (!s.take()) {
    s.socket_->Close(http::kClosePolicy, "too many envelopes");
    return;
  }
  auto env = ParseEnvelope(data);
  if (!env || env->to.empty()) {
    // With maxBadFrames 8, the 8th malformed frame in a row closes the socket instead of drawing
    // an error frame.
    if (++s.badFrames_ >= limits_.maxBadFrames) {
      s.socket_->Close(http::kClosePolicy, "too many malformed frames");
      return;
    }
    (void)s.socket_->Send(ErrorFrame(env ? "an envelope needs \"to\"" : env.error().message()));
    return;
  }
  s.badFrames_ = 0;
  std::shared_ptr<http::WebSocket> target;
  std::string targetAccount;
  {
    MutexLock lock(mu_);
    auto it = peers_.find(env->to);
    if (it != peers_.end()) {
      target = it->second.socket;
      targetAccount = it->second.accountId;
    }
  }
  if (target) {
    // The check is between accounts, so every device of an allowed account may be addressed; a
    // store error counts as not allowed.
    auto allowed = mayAddress(s.accountId_, targetAccount);
    if (!allowed) log::Printf("coordinator: relay from %s: %v", s.deviceId_, allowed.error());
    if (!allowed || !*allowed) target.reset();
  }
  // Not online and not allowed read the same, so that nobody learns of others' devices.
  if (!target || !target->Send(RelayFrame(*env, s.deviceId_))) {
    (void)s.socket_->Send(ErrorFrame("device " + env->to + " is not reachable"));
  }
}

void Hub::ContactsChanged(const std::string& a, const std::string& b, bool linked) {
  std::vector<std::shared_ptr<http::WebSocket>> toA, toB;
  {
    MutexLock lock(mu_);
    // Dropping the cached pair makes an unlink take effect at once instead of after the TTL.
    contactCache_.erase(pairKey(a, b));
    // Each side hears of the other only when the other has a device online.
    if (accounts_.contains(b)) toA = socketsOf(a, "");
    if (accounts_.contains(a)) toB = socketsOf(b, "");
  }
  // linked false sends contact-offline to both sides, as if the other had gone offline.
  const char* type = linked ? "contact-online" : "contact-offline";
  sendAll(toA, NoticeFrame(type, "", userPayload(b)));
  sendAll(toB, NoticeFrame(type, "", userPayload(a)));
}

}  // namespace tw::coordinator
