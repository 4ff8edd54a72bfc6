// Holds a scripted peer's side of a connection open until the test lets go, or until a guard
// of ten seconds runs out, so that a broken case cannot hang the suite.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace peer {

class Hold {
 public:
  static constexpr std::chrono::seconds kGuard{10};

  // True when let go by the test, false when the guard ran out first.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, [this] { return released_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

}  // namespace peer
