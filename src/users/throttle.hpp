// The sign-in throttle: per user name (trimmed, lower-cased), five free failures an hour,
// then waits of 1, 2, 4, ... seconds up to five minutes. In memory only.
//
// Thread-safety: every operation takes the mutex briefly and never blocks otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/time.hpp"

namespace tw::users {

class LoginThrottle {
 public:
  using Clock = std::function<Time()>;
  static constexpr size_t kPruneAbove = 10000;

  explicit LoginThrottle(Clock clock = Now) : clock_(std::move(clock)) {}

  // How long sign-in for this name must still wait; zero when it may go ahead.
  std::chrono::nanoseconds Wait(const std::string& username);
  void Failure(const std::string& username);
  void Success(const std::string& username);

  static std::string Key(const std::string& username);
  size_t SizeForTesting();

 private:
  struct Record {
    int count = 0;
    Time last;
    Time until;
  };

  const Clock clock_;
  std::mutex mu_;
  std::map<std::string, Record> records_;  // guarded by mu_
};

}  // namespace tw::users
