#include "lanserver/events.hpp"

#include "auth/request_values.hpp"
#include "base/rawjson.hpp"

namespace tw::lanserver {

std::string ChangeJSON(const Change& c) {
  std::string out = "{\"kind\":" + rawjson::EncodeString(c.Kind);
  if (!c.ID.empty()) out += ",\"id\":" + rawjson::EncodeString(c.ID);
  if (!c.By.empty()) out += ",\"by\":" + rawjson::EncodeString(c.By);
  out += ",\"at\":" + rawjson::EncodeString(FormatTime(c.At)) + "}";
  return out;
}

Events::Subscription Events::Subscribe() {
  auto queue = std::make_shared<BoundedQueue<Change>>(kQueueSize);
  std::lock_guard lock(mu_);
  uint64_t id = next_++;
  subs_[id] = queue;
  return {id, queue};
}

void Events::Unsubscribe(uint64_t id) {
  std::shared_ptr<BoundedQueue<Change>> queue;
  {
    std::lock_guard lock(mu_);
    auto it = subs_.find(id);
    if (it == subs_.end()) return;
    queue = it->second;
    subs_.erase(it);
  }
  queue->Close();
}

void Events::Publish(const std::string& kind, const std::string& id, const std::string& by) {
  Change c{kind, id, by, Now()};
  std::lock_guard lock(mu_);
  for (auto& [n, queue] : subs_) (void)queue->TryPush(c);
}

std::string KindOfPattern(const std::string& pattern) {
  std::string_view p = pattern;
  if (p.starts_with("/api/")) p.remove_prefix(5);
  if (p.starts_with("v1/")) p.remove_prefix(3);
  p = p.substr(0, p.find('/'));
  if (p == "auth" || p == "events") return "";
  return std::string(p);
}

http::Middleware Events::Watch() {
  return [this](http::ResponseWriter& w, http::Request& r, const http::Next& next) {
    next();
    if (r.method == "GET" || r.method == "HEAD" || w.Status() >= 300) return;
    std::string kind = KindOfPattern(r.pattern);
    if (!kind.empty()) Publish(kind, r.Param("id"), auth::UserID(r));
  };
}

void Events::Stream(http::ResponseWriter& w, http::Request& r) {
  Subscription sub = Subscribe();
  auto& h = w.Header();
  h.Set("Content-Type", "text/event-stream");
  h.Set("Cache-Control", "no-cache");
  h.Set("Connection", "keep-alive");
  h.Set("X-Accel-Buffering", "no");
  w.WriteHeader(200);
  bool ok = w.Flush().has_value();
  auto nextPing = std::chrono::steady_clock::now() + pingInterval;
  while (ok && !r.ctx.Done()) {
    auto untilPing = std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - std::chrono::steady_clock::now());
    auto wait = std::clamp(untilPing, std::chrono::milliseconds(0), std::chrono::milliseconds(250));
    if (auto change = sub.queue->PopFor(wait)) {
      ok = w.Write("event:change\ndata:" + ChangeJSON(*change) + "\n\n").has_value() && w.Flush().has_value();
      continue;
    }
    if (std::chrono::steady_clock::now() >= nextPing) {
      ok = w.Write(": ping\n\n").has_value() && w.Flush().has_value();
      nextPing = std::chrono::steady_clock::now() + pingInterval;
    }
  }
  Unsubscribe(sub.id);
}

}  // namespace tw::lanserver
