#include "base/async/async_mutex.h"

#include "base/async/waiter.h"

namespace tessarin {

struct AsyncMutex::State : async_detail::WaitQueue {
  // Guarded by the queue's mutex. Stays true while the lock passes from one holder to the next, so
  // a newcomer never finds it free while someone waits.
  bool is_locked = false;

  void release() {
    std::shared_ptr<async_detail::Waiter> next;
    {
      auto held = lock();
      next = take_front(held);
      if (!next) {
        is_locked = false;
        return;
      }
    }
    next->complete({});
  }
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() noexcept {
  if (auto state = std::move(state_)) state->release();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::~AsyncMutex() {
  std::list<std::shared_ptr<async_detail::Waiter>> waiters;
  {
    auto held = state_->lock();
    waiters = state_->take_all(held);
  }
  for (auto& waiter : waiters) waiter->complete(asio::error::operation_aborted);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  std::shared_ptr<State> state = state_;
  co_await async_detail::park_unless(state,
                                     [&flag = state->is_locked] { return !std::exchange(flag, true); });
  co_return Guard(std::move(state));
}

size_t AsyncMutex::waiting_for_testing() const {
  auto held = state_->lock();
  return state_->parked(held);
}

}  // namespace tessarin
