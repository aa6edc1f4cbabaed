// Change events: every successful write through the API publishes a Change, and each
// open GET /api/events stream receives the ones published while it is open. The hub
// keeps no history; a subscriber that does not keep up loses what overflows its queue.
//
// Thread-safety: all operations may be called from any thread; Publish never blocks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/bounded_queue.hpp"
#include "base/mutex.hpp"
#include "base/time.hpp"
#include "http/router.hpp"

namespace tw::lanserver {

struct Change {
  std::string Kind;
  std::string ID;  // omitted from JSON when empty
  std::string By;  // omitted from JSON when empty
  Time At;
};

// {"kind":..,"id":..,"by":..,"at":..} with HTML-sensitive characters escaped.
std::string ChangeJSON(const Change& c);

class Events {
 public:
  static constexpr size_t kQueueSize = 16;

  struct Subscription {
    uint64_t id;
    std::shared_ptr<BoundedQueue<Change>> queue;
  };
  // `wake`, when given, is called (under the hub's lock, so it must be quick) after each
  // change that entered the queue, until Unsubscribe returns.
  Subscription Subscribe(std::function<void()> wake = {});
  void Unsubscribe(uint64_t id);
  // Offers the change to every subscriber without waiting.
  void Publish(const std::string& kind, const std::string& id, const std::string& by);

  // The layer that publishes after a successful write (see the route-pattern rule in
  // the implementation).
  http::Middleware Watch();

  // GET /api/events: server-sent events until the client leaves, served on the
  // connection's event loop (an inline route; no thread is held while it waits).
  void Stream(http::ResponseWriter& w, http::Request& r);
  // Adds GET /api/events to the signed-in group `in`. This object must outlive the router.
  void RegisterRoutes(http::Router::Group& in);

  // The interval of ": ping" comments; shortened by tests.
  std::chrono::milliseconds pingInterval{25000};

 private:
  struct Subscriber {
    std::shared_ptr<BoundedQueue<Change>> queue;
    std::function<void()> wake;
  };
  Mutex mu_;
  uint64_t next_ GUARDED_BY(mu_) = 0;
  std::map<uint64_t, Subscriber> subs_ GUARDED_BY(mu_);
};

// The kind a write to this route pattern publishes: "/api/" and then "v1/" removed, cut at
// the first "/"; empty for patterns that publish nothing ("auth", "events").
std::string KindOfPattern(const std::string& pattern);

}  // namespace tw::lanserver
