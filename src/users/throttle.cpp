/*
 * Counts sign-in failures per normalized user name and turns them into waits once more than five
 * failures come with no gap over an hour. Records live in a mutex-guarded map whose size is capped
 * at kMaxRecords.
 */
#include "users/throttle.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "crypto/hash.hpp"

namespace tw::users {

using namespace std::chrono;

// Trimming and lowering code points before hashing makes "  Alice " and "alice" share a record.
std::string LoginThrottle::Key(const std::string& username) {
  std::u32string name = utf8::CodePoints(utf8::TrimSpace(username));
  for (char32_t& c : name) c = static_cast<char32_t>(utf8::ToLower(static_cast<int32_t>(c)));
  return crypto::Sha256(utf8::FromCodePoints(name));
}

nanoseconds LoginThrottle::Wait(const std::string& username) {
  Time now = clock_();
  std::string key = Key(username);
  MutexLock lock(mu_);
  auto it = records_.find(key);
  if (it == records_.end() || it->second.until <= now) return nanoseconds(0);
  return it->second.until - now;
}

void LoginThrottle::Failure(const std::string& username) {
  Time now = clock_();
  std::string key = Key(username);
  MutexLock lock(mu_);
  auto it = records_.find(key);
  if (it == records_.end() || now - it->second.last > hours(1)) {
    if (it == records_.end() && records_.size() >= kMaxRecords) {
      std::erase_if(records_, [&](const auto& kv) { return now - kv.second.last > hours(1); });
      if (records_.size() >= kMaxRecords) {
        records_.erase(std::min_element(records_.begin(), records_.end(),
                                        [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
      }
    }
    // Also resets a record whose last failure is over an hour old.
    it = records_.insert_or_assign(key, Record{}).first;
  }
  Record& r = it->second;
  ++r.count;
  r.last = now;
  // The sixth failure waits 1 s, the seventh 2 s, the fourteenth 256 s; from the fifteenth on, 512
  // s is capped to 300 s.
  if (r.count > 5) {
    int shift = std::min(r.count - 6, 9);  // 2^9 s already passes the cap
    r.until = now + std::min<nanoseconds>(seconds(1LL << shift), seconds(300));
  }
}

void LoginThrottle::Success(const std::string& username) {
  std::string key = Key(username);
  MutexLock lock(mu_);
  records_.erase(key);
}

size_t LoginThrottle::SizeForTesting() {
  MutexLock lock(mu_);
  return records_.size();
}

}  // namespace tw::users
