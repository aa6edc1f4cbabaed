// A small tmpfs mounted for one test, to show what happens when a volume is full.
// Mounting needs root (as in CI); without it the mount fails and the test should skip.
#pragma once

#include <string>

namespace tw::testing {

class ScopedTmpfs {
 public:
  // Mounts a tmpfs of `size` (as mount(8) takes it: "1m") on the existing folder `dir`.
  ScopedTmpfs(std::string dir, const std::string& size);
  ~ScopedTmpfs();  // unmounts
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Why mounting failed.
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace tw::testing
