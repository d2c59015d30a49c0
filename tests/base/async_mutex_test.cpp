#include "base/async/async_mutex.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "async_test_util.h"
#include "base/async/runtime.h"

namespace tessarin {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using async_test::expect_aborted;
using async_test::is_ready;
using async_test::ManualContext;

// true if the lock came before `deadline`; the guard is dropped at once.
asio::awaitable<bool> lock_within(AsyncMutex& mutex, std::chrono::milliseconds deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto result = co_await (mutex.lock() || timer.async_wait(asio::use_awaitable));
  co_return result.index() == 0;
}

asio::awaitable<void> lock_and_record(AsyncMutex& mutex, std::vector<std::string>& order, std::string name) {
  auto guard = co_await mutex.lock();
  order.push_back(std::move(name));
}

asio::awaitable<void> noop() { co_return; }

TEST(AsyncMutex, GrantsQueuedWaitersInArrivalOrder) {
  Runtime runtime(4);
  AsyncMutex mutex;
  auto strand = asio::make_strand(runtime.executor());
  constexpr int kWaiters = 8;
  std::vector<int> order;  // written by the lock holder only

  auto held = block_on(runtime.executor(), mutex.lock());
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(asio::co_spawn(
        strand,
        [&mutex, &order, i]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          order.push_back(i);
          co_await asio::post(asio::use_awaitable);  // still held across a suspension
        },
        asio::use_future));
  }
  // A task started on the strand runs up to its wait in one go, so once this no-op has run on the
  // strand every waiter is queued, in the order started.
  block_on(strand, noop());
  EXPECT_TRUE(order.empty());

  held.unlock();
  for (auto& waiter : waiters) waiter.get();
  std::vector<int> expected(kWaiters);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

TEST(AsyncMutex, UnlockHandsOffToTheWaiterSoANewcomerCannotSlipIn) {
  Runtime runtime(4);
  AsyncMutex mutex;
  std::vector<std::string> order;
  auto held = block_on(runtime.executor(), mutex.lock());

  // The first waiter resumes on a strand we keep busy, so it is handed the lock but cannot run yet.
  auto strand = asio::make_strand(runtime.executor());
  auto first = asio::co_spawn(strand, lock_and_record(mutex, order, "first"), asio::use_future);
  block_on(strand, noop());
  std::promise<void> unblock_strand;
  asio::post(strand, [until = unblock_strand.get_future()] { until.wait(); });
  held.unlock();

  ManualContext side;
  auto newcomer = side.start(lock_and_record(mutex, order, "newcomer"));
  side.run_ready();
  EXPECT_FALSE(is_ready(newcomer)) << "the newcomer took the lock handed to the first waiter";

  unblock_strand.set_value();
  first.get();
  side.run_ready();  // the first waiter's unlock, done by now, handed the lock on
  ASSERT_TRUE(is_ready(newcomer));
  newcomer.get();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "newcomer"}));
}

TEST(AsyncMutex, DeadlineTakesAQueuedWaiterOutWithoutBlockingTheNext) {
  Runtime runtime(4);
  AsyncMutex mutex;
  auto strand = asio::make_strand(runtime.executor());
  auto held = block_on(runtime.executor(), mutex.lock());

  // Queued in this order on the strand: the impatient waiter is ahead of the patient one.
  auto impatient = asio::co_spawn(strand, lock_within(mutex, 5ms), asio::use_future);
  auto patient = asio::co_spawn(strand, lock_within(mutex, 60s), asio::use_future);  // must not expire

  EXPECT_FALSE(impatient.get());  // the lock stayed held the whole time
  held.unlock();
  EXPECT_TRUE(patient.get());
}

// What happens to a queued lock() after it has been queued behind a holder.
enum class QueuedFate { kCancelledWhileQueued, kCancelledAfterHandOff, kMutexDestroyed };

class AsyncMutexCancellation : public ::testing::TestWithParam<QueuedFate> {};

TEST_P(AsyncMutexCancellation, OnlyAWaiterStillQueuedIsAborted) {
  ManualContext side;
  auto mutex = std::make_unique<AsyncMutex>();
  auto holder = side.start(mutex->lock());
  side.run_ready();
  AsyncMutex::Guard held = holder.get();

  asio::cancellation_signal cancel;
  auto waiter = side.start(mutex->lock(), cancel);
  side.run_ready();
  ASSERT_FALSE(is_ready(waiter));

  side.run_inside([&] {
    switch (GetParam()) {
      case QueuedFate::kCancelledWhileQueued:
        cancel.emit(asio::cancellation_type::terminal);
        held.unlock();
        break;
      case QueuedFate::kCancelledAfterHandOff:
        held.unlock();  // the waiter owns the lock from here, before it has even resumed
        cancel.emit(asio::cancellation_type::terminal);
        break;
      case QueuedFate::kMutexDestroyed:
        mutex.reset();
        held.unlock();  // a guard outliving its mutex does no harm
        break;
    }
  });
  ASSERT_TRUE(is_ready(waiter));
  if (GetParam() == QueuedFate::kCancelledAfterHandOff) {
    EXPECT_TRUE(waiter.get().owns_lock());
    return;
  }
  expect_aborted(waiter);
  if (!mutex) return;
  auto next = side.start(mutex->lock());  // the aborted waiter left nothing behind
  side.run_ready();
  ASSERT_TRUE(is_ready(next));
  EXPECT_TRUE(next.get().owns_lock());
}

INSTANTIATE_TEST_SUITE_P(Fates, AsyncMutexCancellation,
                         ::testing::Values(QueuedFate::kCancelledWhileQueued,
                                           QueuedFate::kCancelledAfterHandOff, QueuedFate::kMutexDestroyed),
                         [](const auto& test) -> std::string {
                           switch (test.param) {
                             case QueuedFate::kCancelledWhileQueued: return "CancelledWhileQueued";
                             case QueuedFate::kCancelledAfterHandOff: return "CancelledAfterHandOff";
                             case QueuedFate::kMutexDestroyed: return "MutexDestroyed";
                           }
                           return "";
                         });

TEST(AsyncMutex, GuardReleasesWhenItsTaskFails) {
  Runtime runtime(4);
  AsyncMutex mutex;
  auto failing = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        co_await asio::post(asio::use_awaitable);
        throw std::runtime_error("step failed");
      },
      asio::use_future);
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_TRUE(block_on(runtime.executor(), lock_within(mutex, 60s)));  // must not expire
}

TEST(AsyncMutex, OneHolderAtATimeUnderContention) {
  Runtime runtime(4);
  AsyncMutex mutex;
  constexpr int kTasks = 8;
  constexpr int kRounds = 300;
  int holders = 0;  // plain ints: only the lock orders these accesses, as TSan checks
  int total = 0;
  std::atomic<bool> overlapped{false};

  auto contend = [&]() -> asio::awaitable<void> {
    for (int round = 0; round < kRounds; ++round) {
      auto guard = co_await mutex.lock();
      AsyncMutex::Guard moved = std::move(guard);  // the moved-from guard must not unlock
      if (++holders != 1) overlapped = true;
      co_await asio::post(asio::use_awaitable);  // others pile up meanwhile
      --holders;
      ++total;
    }
  };
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < kTasks; ++i)
    tasks.push_back(asio::co_spawn(runtime.executor(), contend(), asio::use_future));
  for (auto& task : tasks) task.get();

  EXPECT_FALSE(overlapped);
  EXPECT_EQ(total, kTasks * kRounds);
}

}  // namespace
}  // namespace tessarin
