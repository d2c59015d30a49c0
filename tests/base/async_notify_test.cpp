/*
 * Tests the Notify primitive in two ways: by stepping tasks by hand on a ManualContext, and by
 * racing it across Runtime worker threads. A notify with no suspended wait is stored as a single
 * permit that the next wait takes at once. A notify with waits suspended wakes the oldest one. The
 * cancellation cases check that a wake-up is either consumed by the woken wait or left stored,
 * never both and never lost, and that destroying the Notify aborts a suspended wait. The ping-pong
 * case checks the same under real thread contention, with a deadline as the failure signal.
 */
#include "base/async/notify.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "async_test_util.h"
#include "base/async/runtime.h"

namespace tessarin {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using async_test::expect_aborted;
using async_test::is_ready;
using async_test::ManualContext;

// Notifications sent before anybody waits, and how many of the waits that follow go through at once.
struct StoredCase {
  // How many times notify() is called before any wait starts; the instantiations use 0, 1 and 2.
  int notifies;
  // Expected count of the two following waits that finish without a further notify: at most 1,
  // because extra notifications do not pile up.
  int waits_through;
};

class NotifyPermit : public ::testing::TestWithParam<StoredCase> {};

// With Stored2 the two notifies leave one permit, which first takes during run_ready, so second
// stays suspended and the sum is 1. The later notify then wakes second. With Stored0 both waits
// suspend, and that notify wakes only first.
TEST_P(NotifyPermit, KeepsAtMostOneWakeUpForLaterWaits) {
  ManualContext side;
  Notify notify;
  for (int i = 0; i < GetParam().notifies; ++i) notify.notify();

  // Running ready handlers before starting second makes first reach its wait before second exists,
  // which fixes the order the test checks.
  auto first = side.start(notify.wait());
  side.run_ready();
  auto second = side.start(notify.wait());
  side.run_ready();
  EXPECT_EQ(int{is_ready(first)} + int{is_ready(second)}, GetParam().waits_through);
  EXPECT_EQ(is_ready(first), GetParam().waits_through > 0) << "the earlier wait goes first";

  notify.notify();  // wakes the oldest wait still suspended
  side.run_ready();
  EXPECT_TRUE(is_ready(first));
  // With Stored0 second is still suspended here, because the single notify went to first.
  EXPECT_EQ(is_ready(second), GetParam().waits_through > 0);
}

// The name generator labels each case Stored0, Stored1 or Stored2 from its notify count.
INSTANTIATE_TEST_SUITE_P(Notifies, NotifyPermit,
                         ::testing::Values(StoredCase{0, 0}, StoredCase{1, 1}, StoredCase{2, 1}),
                         [](const auto& test) { return "Stored" + std::to_string(test.param.notifies); });

TEST(Notify, WakesSuspendedWaitersOneAtATimeFromAnotherThread) {
  ManualContext side;
  Notify notify;
  auto first = side.start(notify.wait());
  auto second = side.start(notify.wait());
  side.run_ready();
  ASSERT_FALSE(is_ready(first));

  // The thread is joined before run_ready, so the wake is handed across threads while the context
  // is idle; each notify releases only one of the two suspended waits.
  std::thread([&] { notify.notify(); }).join();
  side.run_ready();
  EXPECT_TRUE(is_ready(first));
  EXPECT_FALSE(is_ready(second));

  std::thread([&] { notify.notify(); }).join();
  side.run_ready();
  EXPECT_TRUE(is_ready(second));
}

// What happens to a suspended wait.
enum class WaitFate { kCancelledWhileWaiting, kCancelledAfterWake, kNotifyDestroyed };

class NotifyCancellation : public ::testing::TestWithParam<WaitFate> {};

TEST_P(NotifyCancellation, OnlyAWaitStillSuspendedIsAborted) {
  ManualContext side;
  // Held by unique_ptr so the NotifyDestroyed case can destroy it while a wait is still suspended.
  auto notify = std::make_unique<Notify>();
  asio::cancellation_signal cancel;
  auto waiter = side.start(notify->wait(), cancel);
  side.run_ready();
  ASSERT_FALSE(is_ready(waiter));

  // All three fates run inside a handler so a cancellation reaches the task before the notify that
  // follows it.
  side.run_inside([&] {
    switch (GetParam()) {
      case WaitFate::kCancelledWhileWaiting:
        cancel.emit(asio::cancellation_type::terminal);
        notify->notify();  // nobody waits now: stored for the next wait
        break;
      case WaitFate::kCancelledAfterWake:
        notify->notify();
        // The notify above has already woken the wait, so this cancellation comes too late and the
        // wait still completes normally.
        cancel.emit(asio::cancellation_type::terminal);
        break;
      // Destroying the Notify under a suspended wait must abort that wait rather than leave it
      // hanging.
      case WaitFate::kNotifyDestroyed: notify.reset(); break;
    }
  });
  ASSERT_TRUE(is_ready(waiter));
  if (GetParam() == WaitFate::kCancelledAfterWake) {
    EXPECT_NO_THROW(waiter.get());
  } else {
    expect_aborted(waiter);
  }
  // After NotifyDestroyed there is nothing left to wait on.
  if (!notify) return;

  auto next = side.start(notify->wait());
  side.run_ready();
  // The wake-up went to exactly one place: the aborted wait left it stored, the woken one took it.
  EXPECT_EQ(is_ready(next), GetParam() == WaitFate::kCancelledWhileWaiting);
}

INSTANTIATE_TEST_SUITE_P(Fates, NotifyCancellation,
                         ::testing::Values(WaitFate::kCancelledWhileWaiting, WaitFate::kCancelledAfterWake,
                                           WaitFate::kNotifyDestroyed),
                         [](const auto& test) -> std::string {
                           switch (test.param) {
                             case WaitFate::kCancelledWhileWaiting: return "CancelledWhileWaiting";
                             case WaitFate::kCancelledAfterWake: return "CancelledAfterWake";
                             case WaitFate::kNotifyDestroyed: return "NotifyDestroyed";
                           }
                           // Unreachable for the three enumerators; keeps every path returning a
                           // name.
                           return "";
                         });

// Two tasks on different worker threads take turns; one lost wake-up stops the game until the deadline.
TEST(Notify, PingPongAcrossThreadsLosesNoWakeUp) {
  // Four workers let server and client run on different threads.
  Runtime runtime(4);
  Notify ping;
  Notify pong;
  constexpr int kRounds = 2000;

  auto server = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < kRounds; ++i) {
          co_await ping.wait();
          pong.notify();
        }
      },
      asio::use_future);
  auto client = [&]() -> asio::awaitable<bool> {
    for (int i = 0; i < kRounds; ++i) {
      ping.notify();
      // A fresh timer each round bounds that round's wait; if it fires before pong, a wake-up was
      // lost.
      asio::steady_timer deadline(co_await asio::this_coro::executor, 60s);  // must not expire
      // The || operator gives a variant whose index tells which side finished first; index 0 means
      // pong won.
      auto result = co_await (pong.wait() || deadline.async_wait(asio::use_awaitable));
      if (result.index() != 0) co_return false;
    }
    co_return true;
  };
  EXPECT_TRUE(block_on(runtime.executor(), client()));
  // get() blocks until the server coroutine ends and rethrows anything it threw.
  server.get();
}

}  // namespace
}  // namespace tessarin
