/*
 * Implements the change-event hub and its stream. Watch runs after each handler, and for a
 * successful write it turns the route pattern into a kind and calls Publish. Publish offers the
 * Change to every subscriber's bounded queue under the hub mutex and wakes the subscribers that
 * accepted it. Stream sends SSE headers and hands the connection an EventStream. The EventStream
 * subscribes on Start, drains its queue on each Pull, adds ping comments, and unsubscribes when it
 * is destroyed.
 */
#include "lanserver/events.hpp"

#include "auth/request_values.hpp"
#include "base/log.hpp"
#include "base/rawjson.hpp"

namespace tw::lanserver {

// kind and at are always written, while id and by are written only when non-empty. A Change with
// empty ID and By gives {"kind":…,"at":…}.
std::string ChangeJSON(const Change& c) {
  std::string out = "{\"kind\":" + rawjson::EncodeString(c.Kind);
  if (!c.ID.empty()) out += ",\"id\":" + rawjson::EncodeString(c.ID);
  if (!c.By.empty()) out += ",\"by\":" + rawjson::EncodeString(c.By);
  out += ",\"at\":" + rawjson::EncodeString(FormatTime(c.At)) + "}";
  return out;
}

Events::Subscription Events::Subscribe(std::function<void()> wake) {
  auto queue = std::make_shared<BoundedQueue<Change>>(kQueueSize);
  MutexLock lock(mu_);
  // Ids come from a counter read under the lock, so no two subscriptions share a key.
  uint64_t id = next_++;
  subs_[id] = Subscriber{queue, std::move(wake)};
  return {id, queue};
}

void Events::Unsubscribe(uint64_t id) {
  std::shared_ptr<BoundedQueue<Change>> queue;
  {
    MutexLock lock(mu_);
    auto it = subs_.find(id);
    if (it == subs_.end()) return;
    queue = it->second.queue;
    subs_.erase(it);
  }
  // Close runs after the hub lock is released. The shared_ptr copied under the lock keeps the
  // queue alive for this call.
  queue->Close();
}

void Events::Publish(const std::string& kind, const std::string& id, const std::string& by) {
  Change c{kind, id, by, Now()};
  MutexLock lock(mu_);
  for (auto& [n, sub] : subs_) {
    // TryPush does not wait. When the queue is full the change is lost for this subscriber only,
    // and its wake is not called.
    if (sub.queue->TryPush(c) && sub.wake) sub.wake();
  }
}

std::string KindOfPattern(const std::string& pattern) {
  std::string_view p = pattern;
  // For example, "/api/v1/resources/:id" loses "/api/", then "v1/", and is cut at the next "/",
  // giving "resources".
  if (p.starts_with("/api/")) p.remove_prefix(5);
  if (p.starts_with("v1/")) p.remove_prefix(3);
  p = p.substr(0, p.find('/'));
  if (p == "auth" || p == "events") return "";
  return std::string(p);
}

http::Middleware Events::Watch() {
  return [this](http::ResponseWriter& w, http::Request& r, const http::Next& next) {
    // next() runs first so the handler's status is known. GET, HEAD and any status of 300 or more
    // publish nothing.
    next();
    if (r.method == "GET" || r.method == "HEAD" || w.Status() >= 300) return;
    std::string kind = KindOfPattern(r.pattern);
    if (!kind.empty()) Publish(kind, r.Param("id"), auth::UserID(r));
  };
}

namespace {

// One open event stream: the changes of its subscription, and a ping comment whenever the
// interval passes.
class EventStream final : public http::PushSource {
 public:
  EventStream(Events& hub, std::chrono::milliseconds pingInterval) : hub_(hub), pingInterval_(pingInterval) {}
  ~EventStream() override {
    if (sub_) hub_.Unsubscribe(sub_->id);
  }

  void Start(std::function<void()> wake) override {
    sub_ = hub_.Subscribe(std::move(wake));
    nextPing_ = Clock::now() + pingInterval_;
  }

  std::optional<Clock::time_point> Pull(std::string& out) override {
    // Drains everything queued so far, writing each change as an SSE event named "change".
    while (auto change = sub_->queue->TryPop()) {
      out += "event:change\ndata:";
      out += ChangeJSON(*change);
      out += "\n\n";
    }
    auto now = Clock::now();
    if (now >= nextPing_) {
      out += ": ping\n\n";
      nextPing_ = now + pingInterval_;
    }
    // The returned time is when the next ping is due, so the caller can Pull again then even if no
    // change wakes it.
    return nextPing_;
  }

 private:
  Events& hub_;
  const std::chrono::milliseconds pingInterval_;
  std::optional<Events::Subscription> sub_;
  Clock::time_point nextPing_;
};

}  // namespace

void Events::RegisterRoutes(http::Router::Group& in) {
  in.GET("/api/events", http::Bind(this, &Events::Stream), {.mode = http::Mode::Inline});
}

void Events::Stream(http::ResponseWriter& w, http::Request& r) {
  auto& h = w.Header();
  h.Set("Content-Type", "text/event-stream");
  h.Set("Cache-Control", "no-cache");
  h.Set("Connection", "keep-alive");
  h.Set("X-Accel-Buffering", "no");
  w.WriteHeader(200);
  if (auto pushed = w.Push(std::make_unique<EventStream>(*this, pingInterval)); !pushed) {
    log::Printf("lanserver: %v", pushed.error());
  }
}

}  // namespace tw::lanserver
