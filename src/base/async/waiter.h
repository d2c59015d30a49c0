// Parked asynchronous operations: the machinery shared by AsyncMutex, Notify and Watch. Use those types;
// nothing else should need this file.
//
// A primitive keeps its own fields next to a WaitQueue, guarded by the queue's mutex. A task that cannot
// go on is parked in the queue; whoever later takes it out (an unlock, a notify, a publish) completes it
// after dropping the lock. Each parked operation completes exactly once:
//   - taken out by a waker: it completes with success, and a cancellation arriving later does nothing;
//   - its cancellation slot fires while it is still queued: it leaves the queue and completes with
//     asio::error::operation_aborted. Leaving has no side effect, so every cancellation type is honoured.
// Completion handlers never run inline: they are posted to their associated executor, because a waker
// may be deep in another task's stack. While parked, an operation keeps outstanding work on its
// handler's executor, as Asio's own operations do, so io_context::run() does not return under it.
//
// We erase handler types by hand: asio::any_completion_handler in Boost 1.81 recursed without end when
// stored and posted.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cassert>
#include <list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace tessarin::async_detail {

namespace asio = boost::asio;
using boost::system::error_code;

// Hands `ec` to `handler` by posting it to the handler's associated executor.
template <class Handler>
void post_completion(Handler handler, error_code ec) {
  auto executor = asio::get_associated_executor(handler);
  asio::post(executor, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
}

// One parked operation with its completion handler's type erased.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // REQUIRES: called at most once (the queue sees to that).
  virtual void complete(error_code ec) = 0;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
 public:
  explicit HandlerWaiter(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_),
                           asio::execution::outstanding_work.tracked)) {}

  // The posted handler counts as work itself, so work_ may go when this waiter is destroyed.
  void complete(error_code ec) override { post_completion(std::move(handler_), ec); }

 private:
  Handler handler_;
  std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                     asio::execution::outstanding_work.tracked))>
      work_;
};

// The parked operations of one primitive, in arrival order, and the mutex that guards them together with
// the primitive's own fields. REQUIRES: owned by a std::shared_ptr (cancellation handlers hold it weakly:
// a handler may stay installed in its slot after the operation and even the primitive are gone).
class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
 public:
  using Lock = std::unique_lock<std::mutex>;

  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  [[nodiscard]] Lock lock() const { return Lock(mutex_); }

  // Parks the operation whose completion handler is `handler`. REQUIRES: `lock` holds this queue's mutex.
  template <class Handler>
  void park([[maybe_unused]] const Lock& lock, Handler handler) {
    assert(lock.mutex() == &mutex_ && lock.owns_lock());
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<HandlerWaiter<Handler>>(std::move(handler));
    // Installed before the waiter is visible to wakers, so no waker can complete the operation (and let
    // its task touch the slot again) while we are still assigning it.
    if (slot.is_connected()) {
      slot.assign(
          [queue = weak_from_this(), parked = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type type) {
            if (type != asio::cancellation_type::none) cancel_parked(queue, parked);
          });
    }
    waiters_.push_back(std::move(waiter));
  }

  // The oldest parked operation, now owned by the caller to complete; null if none is parked.
  [[nodiscard]] std::shared_ptr<Waiter> take_front([[maybe_unused]] const Lock& lock) {
    assert(lock.mutex() == &mutex_ && lock.owns_lock());
    if (waiters_.empty()) return nullptr;
    auto waiter = std::move(waiters_.front());
    waiters_.pop_front();
    return waiter;
  }

  // How many operations are parked. REQUIRES: `lock` holds this queue's mutex.
  [[nodiscard]] size_t parked([[maybe_unused]] const Lock& lock) const {
    assert(lock.mutex() == &mutex_ && lock.owns_lock());
    return waiters_.size();
  }

  // Every parked operation, now owned by the caller to complete.
  [[nodiscard]] std::list<std::shared_ptr<Waiter>> take_all([[maybe_unused]] const Lock& lock) {
    assert(lock.mutex() == &mutex_ && lock.owns_lock());
    return std::exchange(waiters_, {});
  }

 private:
  static void cancel_parked(const std::weak_ptr<WaitQueue>& weak_queue,
                            const std::weak_ptr<Waiter>& weak_waiter) {
    auto queue = weak_queue.lock();
    auto waiter = weak_waiter.lock();
    if (!queue || !waiter) return;  // completed long ago, or the primitive is gone
    {
      auto held = queue->lock();
      auto it = std::find(queue->waiters_.begin(), queue->waiters_.end(), waiter);
      if (it == queue->waiters_.end()) return;  // a waker took it first: it completes with success
      queue->waiters_.erase(it);
    }
    waiter->complete(asio::error::operation_aborted);
  }

  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

// Lets the calling task go on at once if ready() holds, otherwise parks it in `queue` until a waker takes
// it out. ready() runs under the queue's lock and may claim what it found (a permit, the lock).
// Throws boost::system::system_error (operation_aborted) if the task is cancelled while parked.
template <class Ready>
asio::awaitable<void> park_unless(std::shared_ptr<WaitQueue> queue, Ready ready) {
  {
    auto held = queue->lock();
    if (ready()) co_return;
  }
  // Checked again: a waker may have come between the two locks.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
      [&queue, &ready](auto handler) {
        auto held = queue->lock();
        if (ready()) {
          held.unlock();
          post_completion(std::move(handler), {});
          return;
        }
        queue->park(held, std::move(handler));
      },
      asio::use_awaitable);
}

}  // namespace tessarin::async_detail
