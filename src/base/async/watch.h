// A single-value change channel: one current value, a version counter bumped by each publication, and
// any number of receivers that wait for "newer than what I last saw".
//
//   WatchSender<Status> status(Status::kStopped);
//   WatchReceiver<Status> rx = status.subscribe();
//   status.publish(Status::kLoading);                  // producer, any thread
//   for (;;) {                                         // consumer task
//     const bool open = co_await rx.changed();         // false once every sender is gone
//     if (!open) break;
//     show(rx.get());
//   }
//
// Write the consumer loop in that shape: GCC 12 miscompiles `while (co_await rx.changed())` and loops
// whose condition sits beside a co_await (seen as hangs at -O2 and crashed tasks) [gcc12-coroutines].
//
// Receivers compare versions, they do not count: several publications before a waiter runs wake it once,
// and get() then returns the newest value, so the last value is never missed. Receivers share the value
// but do not keep the channel open: when the last WatchSender copy is destroyed the channel closes and
// every waiter wakes with "closed".
//
// Cancellation: a waiting changed() honours Asio per-operation cancellation: it throws
// boost::system::system_error (operation_aborted) and marks nothing seen, so the next changed() still
// reports the change. A changed() that had already been woken completes normally; if it loses an
// awaitable_operators `||` race by a hair, its `true` is dropped with the version marked seen: read
// get() after a timeout rather than assuming nothing changed.
//
// Thread-safety: senders and receivers may be used from any threads. One receiver object belongs to one
// task at a time (changed() updates its seen version); copy it for another task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <utility>

#include "base/async/waiter.h"

namespace tessarin {

namespace asio = boost::asio;

template <class T>
class WatchReceiver;

namespace async_detail {

template <class T>
struct WatchState : WaitQueue {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  // Guarded by the queue's mutex.
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;  // 0: closed

  // Completes every waiter; each looks at the state again.
  void wake_all(Lock held) {
    auto waiters = take_all(held);
    held.unlock();
    for (auto& waiter : waiters) waiter->complete({});
  }
};

}  // namespace async_detail

// The producing end. Copies share the channel; it closes when the last copy is destroyed.
// A moved-from sender may only be destroyed or assigned to.
template <class T>
class WatchSender {
  using State = async_detail::WatchState<T>;

 public:
  explicit WatchSender(T initial) : state_(std::make_shared<State>(std::move(initial))) {}

  WatchSender(const WatchSender& other) : state_(other.state_) {
    auto held = state_->lock();
    ++state_->senders;
  }
  WatchSender(WatchSender&& other) noexcept = default;
  WatchSender& operator=(const WatchSender& other) {
    if (this != &other) *this = WatchSender(other);
    return *this;
  }
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { release(); }

  // Stores `value` (even if equal to the current one), bumps the version and wakes every waiter.
  void publish(T value) {
    auto held = state_->lock();
    state_->value = std::move(value);
    ++state_->version;
    state_->wake_all(std::move(held));
  }

  // A copy of the current value.
  [[nodiscard]] T get() const {
    auto held = state_->lock();
    return state_->value;
  }

  // A receiver that has seen the current value: its first changed() waits for the next publication.
  [[nodiscard]] WatchReceiver<T> subscribe() const {
    auto held = state_->lock();
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  void release() noexcept {
    if (!state_) return;
    auto state = std::move(state_);
    auto held = state->lock();
    if (--state->senders == 0) state->wake_all(std::move(held));
  }

  std::shared_ptr<State> state_;
};

// The consuming end, made by WatchSender::subscribe(). Copyable; each copy has its own seen version.
template <class T>
class WatchReceiver {
  using State = async_detail::WatchState<T>;

 public:
  // true once the version differs from the last one seen (that version is then marked seen); false once
  // the channel is closed and the newest value has been seen. Completes at once when either holds,
  // otherwise waits for a publication or the close. Throws system_error (operation_aborted) if cancelled
  // while waiting. REQUIRES: this receiver lives until the call completes.
  [[nodiscard]] asio::awaitable<bool> changed() {
    co_await async_detail::park_unless(state_,
                                       [this] { return state_->version != seen_ || state_->senders == 0; });
    auto held = state_->lock();
    const bool is_new = state_->version != seen_;
    seen_ = state_->version;
    co_return is_new;
  }

  // A copy of the newest value; marks nothing seen.
  [[nodiscard]] T get() const {
    auto held = state_->lock();
    return state_->value;
  }

  // Whether a publication came that this receiver has not seen; marks nothing seen.
  [[nodiscard]] bool has_changed() const {
    auto held = state_->lock();
    return state_->version != seen_;
  }

  // Counts the newest value as seen, so changed() waits for the next publication.
  void mark_seen() {
    auto held = state_->lock();
    seen_ = state_->version;
  }

 private:
  friend class WatchSender<T>;
  WatchReceiver(std::shared_ptr<State> state, std::uint64_t seen) : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<State> state_;
  std::uint64_t seen_;  // touched only by this receiver's owner; read under the lock inside park_unless
};

}  // namespace tessarin
