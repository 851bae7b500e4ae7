#pragma once

#include <atomic>
#include <thread>

namespace channels {

// A lock for the few instructions that search or change the channel table.
// It is never held across a platform call, so with one thread it never
// waits, and with more it waits only for a short walk of the list.
class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() noexcept {
    while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() noexcept { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_;
};

}  // namespace channels
