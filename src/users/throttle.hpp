// The sign-in throttle: per user name (trimmed, lower-cased), five free failures an hour,
// then waits of 1, 2, 4, ... seconds up to five minutes. In memory only, and bounded
// whatever clients send: a record is keyed by a digest of the name, and there are at most
// kMaxRecords of them.
//
// Thread-safety: every operation takes the mutex briefly and never blocks otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>

#include "base/mutex.hpp"
#include "base/time.hpp"

namespace tw::users {

class LoginThrottle {
 public:
  using Clock = std::function<Time()>;
  // Starting a record for a new name while this many exist first drops the records whose
  // last failure is more than an hour old, and, when none is that old, the record whose
  // last failure is the oldest.
  static constexpr size_t kMaxRecords = 10000;

  explicit LoginThrottle(Clock clock = Now) : clock_(std::move(clock)) {}

  // How long sign-in for this name must still wait; zero when it may go ahead.
  std::chrono::nanoseconds Wait(const std::string& username);
  void Failure(const std::string& username);
  void Success(const std::string& username);

  // The SHA-256 of the name without surrounding white space, lowered (Unicode simple
  // lowercase mapping): names that differ only in case share a record.
  static std::string Key(const std::string& username);
  size_t SizeForTesting();

 private:
  struct Record {
    int count = 0;
    Time last;
    Time until;
  };

  // Constant after construction
  const Clock clock_;

  Mutex mu_;
  std::unordered_map<std::string, Record> records_ GUARDED_BY(mu_);
};

}  // namespace tw::users
