/*
 * A producer thread (run) and the caller's Read share a queue of pieces under mu_, and each wakes
 * the other through changed_ after every change. run fills the queue up to depth_ pieces and
 * records the source's end or error. Read takes pieces in order and hands out their bytes.
 */
#include "backup/read_ahead.hpp"

#include <algorithm>
#include <utility>

namespace tw::backup {

ReadAhead::ReadAhead(ByteReader& in, size_t pieceSize, size_t depth)
    : in_(in), pieceSize_(pieceSize), depth_(std::max<size_t>(depth, 1)), thread_([this] { run(); }) {}

ReadAhead::~ReadAhead() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  changed_.SignalAll();
  thread_.join();
}

void ReadAhead::run() {
  for (;;) {
    {
      MutexLock lock(mu_);
      while (pieces_.size() >= depth_ && !stopping_) changed_.Wait(mu_);
      if (stopping_) return;
    }
    // This read happens outside the lock, so the caller can take pieces meanwhile.
    Result<std::string> piece = in_.Read(pieceSize_);
    bool last = !piece || piece->empty();
    {
      MutexLock lock(mu_);
      if (!piece) {
        error_ = std::move(piece).error();
      } else if (piece->empty()) {
        ended_ = true;
      } else {
        pieces_.push_back(std::move(*piece));
      }
    }
    changed_.SignalAll();
    if (last) return;
  }
}

Result<std::string> ReadAhead::Read(size_t max) {
  if (offset_ == current_.size()) {
    {
      MutexLock lock(mu_);
      while (pieces_.empty() && !ended_ && !error_) changed_.Wait(mu_);
      // Queued pieces go out before the end or the error is reported, and the error comes back
      // again on every later call.
      if (pieces_.empty()) {
        if (error_) return Unexpected(*error_);
        return std::string();
      }
      current_ = std::move(pieces_.front());
      pieces_.pop_front();
    }
    changed_.SignalAll();
    offset_ = 0;
  }
  // A piece that fits whole is moved out without copying.
  if (offset_ == 0 && max >= current_.size()) {
    offset_ = 0;
    return std::exchange(current_, std::string());
  }
  size_t n = std::min(max, current_.size() - offset_);
  std::string out = current_.substr(offset_, n);
  offset_ += n;
  return out;
}

}  // namespace tw::backup
