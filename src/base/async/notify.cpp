/*
 * A wait queue plus one permit flag, both guarded by the queue's mutex. notify() either hands a
 * wake-up to the oldest parked waiter or stores the permit, and wait() consumes the permit or
 * parks.
 */
#include "base/async/notify.h"

#include "base/async/waiter.h"

namespace tessarin {

struct Notify::State : async_detail::WaitQueue {
  bool has_permit = false;  // guarded by the queue's mutex; only ever true while nobody waits
};

Notify::Notify() : state_(std::make_shared<State>()) {}

Notify::~Notify() {
  std::list<std::shared_ptr<async_detail::Waiter>> waiters;
  {
    auto held = state_->lock();
    waiters = state_->take_all(held);
  }
  for (auto& waiter : waiters) waiter->complete(asio::error::operation_aborted);
}

void Notify::notify() {
  std::shared_ptr<async_detail::Waiter> waiter;
  {
    auto held = state_->lock();
    waiter = state_->take_front(held);
    if (!waiter) {
      // Setting an already true flag keeps a single permit, so two notify() calls with nobody
      // waiting leave one.
      state_->has_permit = true;
      return;
    }
  }
  // The waiter is completed after the lock is dropped.
  waiter->complete({});
}

asio::awaitable<void> Notify::wait() {
  std::shared_ptr<State> state = state_;
  co_await async_detail::park_unless(state,
                                     [&permit = state->has_permit] { return std::exchange(permit, false); });
}

}  // namespace tessarin
