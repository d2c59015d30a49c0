// A value and the mutex that guards it. The value is reached only inside with(fn), so the lock is held
// exactly as long as fn runs and never across a co_await (a lambda cannot suspend its caller).
// Thread-safe.
#pragma once

#include <mutex>
#include <utility>

namespace tessarin {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs fn(T&) under the lock and returns its result.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(value_));
  }

  // A copy of the value.
  [[nodiscard]] T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tessarin
