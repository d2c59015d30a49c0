// A wake-one signal between tasks that keeps at most one pending wake-up, like a binary semaphore:
//
//   stop.notify();          // some thread
//   co_await stop.wait();   // the waiting task
//
// notify() wakes the oldest waiting task; with nobody waiting it stores one permit, which the next
// wait() consumes without suspending. Permits do not add up: two notify() calls with nobody waiting
// leave one, so a waiter must re-check whatever state the signal stands for.
//
// Cancellation: a waiting wait() honours Asio per-operation cancellation: it leaves the queue and throws
// boost::system::system_error (operation_aborted); a later notify() goes to the next waiter or becomes
// the permit. A wait that had already been woken when the cancellation came completes normally. In
// `co_await (n.wait() || timer.async_wait(...))` that means a wake-up landing just as the timer fires
// is consumed by the losing wait: treat a timeout as "look at the state again", not "nothing happened".
//
// Thread-safety: every member may be called from any thread. Destroying a Notify while tasks wait makes
// their wait() throw operation_aborted.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace tessarin {

namespace asio = boost::asio;

class Notify {
 public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Wakes the oldest waiter, or stores the permit if nobody waits (a permit already stored stays one).
  void notify();

  // Completes at once if a permit is stored (consuming it), otherwise when a notify() picks this waiter.
  // Throws system_error (operation_aborted) if cancelled while waiting.
  [[nodiscard]] asio::awaitable<void> wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessarin
