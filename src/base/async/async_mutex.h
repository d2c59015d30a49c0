// A fair asynchronous lock for tasks on the async runtime: one holder at a time, the others wait
// suspended (no thread is blocked) and get the lock in the order they asked for it.
//
//   AsyncMutex::Guard guard = co_await model_lock.lock();   // unlocks when `guard` goes
//
// Fairness: unlocking hands the lock straight to the oldest waiter, so a task that calls lock() at that
// moment queues behind it instead of slipping in first.
//
// Cancellation: a waiting lock() honours Asio per-operation cancellation. A waiter whose cancellation
// slot fires leaves the queue, never gets the lock, and lock() throws boost::system::system_error with
// asio::error::operation_aborted, as every use_awaitable operation does. A deadline is therefore
//   auto won = co_await (m.lock() || timer.async_wait(asio::use_awaitable));   // awaitable_operators
// where won.index() == 1 means the deadline came first. A waiter that had already been handed the lock
// when the cancellation came keeps it; if its result is then dropped (the timer won the race by a
// hair), the dropped Guard unlocks, so the lock is never lost.
//
// Thread-safety: lock(), unlocking and destruction may happen on any threads. A Guard is one owner's;
// it is not shared between tasks. Destroying the mutex while tasks wait makes their lock() throw
// operation_aborted; a Guard outliving the mutex is harmless.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace tessarin {

namespace asio = boost::asio;

class AsyncMutex {
  struct State;

 public:
  // Holds the lock until destroyed, moved from, or unlock() is called. Move-only.
  class Guard {
   public:
    Guard() = default;  // holds nothing
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    [[nodiscard]] bool owns_lock() const noexcept { return state_ != nullptr; }
    // Releases the lock early (handing it to the next waiter); then holds nothing.
    void unlock() noexcept;

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes with a Guard once this task holds the lock: at once if it is free and nobody waits,
  // otherwise after every earlier waiter has had it. Throws system_error (operation_aborted) if
  // cancelled while waiting.
  [[nodiscard]] asio::awaitable<Guard> lock();

  // How many tasks wait for the lock now, so that tests can order arrivals without sleeping.
  [[nodiscard]] size_t waiting_for_testing() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessarin
