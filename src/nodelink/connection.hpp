// The signalling connection of one linked device: a WebSocket to the coordination server,
// kept open by a reconnecting loop, over which the node learns which devices and contacts
// are online and exchanges envelopes with other devices.
//
// Thread-safety: Run is called from one thread; SendEnvelope, State and OnEnvelope from
// any. Handlers receive envelopes on short-lived threads, concurrently and in no order.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/mutex.hpp"
#include "base/task_group.hpp"
#include "base/time.hpp"
#include "nodelink/client.hpp"
#include "nodelink/envelope.hpp"

namespace tw::nodelink {

inline const Sentinel ErrNotConnected{"not connected to the coordinator"};
inline const Sentinel ErrQueueFull{"too many messages queued for the coordinator"};
inline const Sentinel ErrReadTimeout{"no frame from the coordinator for 70 seconds"};

inline constexpr size_t kOutboundCapacity = 32;
inline constexpr std::chrono::seconds kSilenceLimit{70};

// Time as the connection sees it: the reconnect delays and the silence rule both run on it.
class ConnectionClock {
 public:
  virtual ~ConnectionClock() = default;
  virtual Time Now() = 0;
  // Waits until `d` has passed; false when `ctx` ended the wait first.
  virtual bool Sleep(const Context& ctx, std::chrono::nanoseconds d) = 0;
};
std::shared_ptr<ConnectionClock> SystemConnectionClock();

// Envelopes waiting to be written, at most `capacity`. Pushing never waits.
class EnvelopeQueue {
 public:
  explicit EnvelopeQueue(size_t capacity = kOutboundCapacity) : capacity_(capacity) {}
  bool TryPush(signal::Envelope e);
  std::optional<signal::Envelope> TryPop();
  // Called after each successful push (outside the lock); empty to stop.
  void SetWaker(std::function<void()> waker);

 private:
  const size_t capacity_;
  Mutex mu_;
  std::deque<signal::Envelope> items_ GUARDED_BY(mu_);
  std::function<void()> waker_ GUARDED_BY(mu_);
};

struct ConnectionState {
  bool connected = false;
  std::vector<std::string> onlineDevices;
  std::vector<std::string> onlineContacts;
  std::string lastError;
  std::optional<Time> connectedAt;
};
// {"connected","onlineDevices","onlineContacts","lastError"?,"connectedAt"?}
std::string ConnectionStateJSON(const ConnectionState& s);

// The wait after an attempt that waited `delay` before it: doubled, capped at 5 seconds
// while the device awaits approval and at 60 otherwise.
std::chrono::seconds NextRetryDelay(std::chrono::seconds delay, const Error& err);

class Connection {
 public:
  using Handler = std::function<void(const signal::Envelope&)>;

  // Handlers run as tasks of `handlerTasks` when one is given (it must outlive every Run),
  // else of a group the connection owns and awaits when it is destroyed.
  Connection(std::shared_ptr<Client> client, std::shared_ptr<EnvelopeQueue> outbound,
             std::shared_ptr<ConnectionClock> clock = SystemConnectionClock(), TaskGroup* handlerTasks = nullptr);

  // Connects and reconnects until `ctx` is cancelled.
  void Run(const Context& ctx);

  // Queues an envelope; `payload` is JSON text or "" for none.
  Result<> SendEnvelope(const std::string& to, const std::string& type, const std::string& payload);
  ConnectionState State() const;
  void OnEnvelope(Handler handler);

  // Applies a received envelope to the state and forwards it to the handler.
  void Handle(const signal::Envelope& e);

 private:
  struct Attempt;
  // One connection attempt; `upSince` is set when the socket came up.
  Result<> once(const Context& ctx, std::optional<Time>& upSince);
  void setConnected();
  void setDisconnected(const Error* err);
  void forward(const signal::Envelope& e);

  // Set at construction.
  const std::shared_ptr<Client> client_;
  const std::shared_ptr<EnvelopeQueue> outbound_;
  const std::shared_ptr<ConnectionClock> clock_;
  TaskGroup ownTasks_;
  TaskGroup* const handlerTasks_;

  mutable SharedMutex mu_;
  ConnectionState state_ GUARDED_BY(mu_);
  Handler handler_ GUARDED_BY(mu_);
};

}  // namespace tw::nodelink
