// A value and the std::mutex that guards it, reachable only through a function run under the lock:
//
//   Locked<std::vector<Entry>> entries;
//   entries.with([&](auto& list) { list.push_back(entry); });
//   const auto count = entries.with([](const auto& list) { return list.size(); });
//
// The function is a plain callable, so it cannot co_await: the lock is never held across a suspension.
// Results come back by value, so no reference to the guarded value escapes the lock.
//
// Thread-safety: every member may be called from any thread. The function must not call back into the
// same Locked (std::mutex is not recursive).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace tessarin {

namespace locked_detail {
template <class R>
inline constexpr bool kIsAwaitable = false;
template <class R, class E>
inline constexpr bool kIsAwaitable<boost::asio::awaitable<R, E>> = true;
}  // namespace locked_detail

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs fn(T&) under the lock and returns its result (by value).
  template <class F>
  auto with(F&& fn) {
    static_assert(!locked_detail::kIsAwaitable<std::invoke_result_t<F, T&>>,
                  "a coroutine would run after the lock is gone");
    std::lock_guard held(mutex_);
    return std::invoke(std::forward<F>(fn), value_);
  }

  // Runs fn(const T&) under the lock and returns its result (by value).
  template <class F>
  auto with(F&& fn) const {
    static_assert(!locked_detail::kIsAwaitable<std::invoke_result_t<F, const T&>>,
                  "a coroutine would run after the lock is gone");
    std::lock_guard held(mutex_);
    return std::invoke(std::forward<F>(fn), value_);
  }

  // A copy of the value.
  [[nodiscard]] T get() const {
    std::lock_guard held(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tessarin
