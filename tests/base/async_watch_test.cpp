/*
 * Tests WatchSender and WatchReceiver, a channel that keeps one latest value. A receiver from
 * subscribe() starts with the current value seen. changed() resolves true on the next publish
 * after that, and several publishes before the waiter resumes count as one change. When every
 * sender copy is gone, changed() reports any still-unseen value once and then returns false
 * without suspending, while get() keeps the last value. The last test runs a publisher and three
 * readers on Runtime workers and checks that no reader goes backwards and each ends on the final
 * value.
 */
#include "base/async/watch.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "async_test_util.h"
#include "base/async/runtime.h"

namespace tessarin {
namespace {

using async_test::expect_aborted;
using async_test::is_ready;
using async_test::ManualContext;

TEST(Watch, ReceiverSubscribedAfterAPublishWaitsForTheNextOne) {
  ManualContext side;
  // Publishing before subscribe means the receiver starts at "loading" with that value already
  // counted as seen.
  WatchSender<std::string> sender("idle");
  sender.publish("loading");
  auto receiver = sender.subscribe();
  EXPECT_EQ(receiver.get(), "loading");

  auto changed = side.start(receiver.changed());
  side.run_ready();
  EXPECT_FALSE(is_ready(changed));

  sender.publish("ready");
  side.run_ready();
  ASSERT_TRUE(is_ready(changed));
  // changed() resolves true, and get() then gives the new value.
  EXPECT_TRUE(changed.get());
  EXPECT_EQ(receiver.get(), "ready");
  EXPECT_EQ(sender.get(), "ready");
}

TEST(Watch, BurstOfPublicationsWakesOnceWithTheNewestValue) {
  ManualContext side;
  WatchSender<int> sender(0);
  auto receiver = sender.subscribe();
  auto changed = side.start(receiver.changed());
  side.run_ready();

  // Three publishes land from another thread while the waiter is suspended, so it resumes once and
  // reads only 3.
  std::thread([&] {
    for (int value = 1; value <= 3; ++value) sender.publish(value);
  }).join();
  side.run_ready();
  ASSERT_TRUE(is_ready(changed));
  EXPECT_TRUE(changed.get());
  EXPECT_EQ(receiver.get(), 3);

  auto again = side.start(receiver.changed());  // the burst counted as one change
  side.run_ready();
  EXPECT_FALSE(is_ready(again));
  sender.publish(3);  // an equal value is still a publication
  side.run_ready();
  ASSERT_TRUE(is_ready(again));
  EXPECT_TRUE(again.get());
}

TEST(Watch, MarkSeenSkipsThePendingChange) {
  ManualContext side;
  WatchSender<int> sender(0);
  auto receiver = sender.subscribe();
  EXPECT_FALSE(receiver.has_changed());
  sender.publish(1);
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_TRUE(receiver.has_changed());  // looking marks nothing seen
  // mark_seen consumes the pending change without waiting, so the next changed() suspends.
  receiver.mark_seen();
  EXPECT_FALSE(receiver.has_changed());
  auto changed = side.start(receiver.changed());
  side.run_ready();
  EXPECT_FALSE(is_ready(changed));
}

// The answers of successive changed() calls once the channel has closed.
struct CloseCase {
  const char* name;
  // Whether a value is published through the copy before both senders are destroyed.
  bool publish_before_close;
  // Results of the waiting changed() and of one more changed() after the close.
  std::vector<bool> answers;
};

class WatchClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(WatchClose, LastSenderGoneWakesWaitersWithClosed) {
  ManualContext side;
  std::optional<WatchSender<int>> sender(std::in_place, 0);
  auto receiver = sender->subscribe();
  // A second sender copy keeps the channel open after the first one is destroyed.
  std::optional<WatchSender<int>> copy = *sender;
  auto waiting = side.start(receiver.changed());
  side.run_ready();
  if (GetParam().publish_before_close) copy->publish(1);
  side.run_ready();

  sender.reset();  // a copy is left: still open
  side.run_ready();
  // Destroying one of two senders wakes nobody, so only the publish can have finished the wait.
  EXPECT_EQ(is_ready(waiting), GetParam().publish_before_close);
  copy.reset();
  side.run_ready();
  ASSERT_TRUE(is_ready(waiting));

  // In NewestValueUnseen the publish gives true and the closed channel then gives false; with
  // nothing published both answers are false.
  std::vector<bool> answers{waiting.get()};
  auto next = side.start(receiver.changed());
  side.run_ready();
  ASSERT_TRUE(is_ready(next)) << "a closed channel never suspends";
  answers.push_back(next.get());
  EXPECT_EQ(answers, GetParam().answers);
  EXPECT_EQ(receiver.get(), GetParam().publish_before_close ? 1 : 0);  // the value outlives the senders
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchClose,
                         ::testing::Values(CloseCase{"NothingUnseen", false, {false, false}},
                                           CloseCase{"NewestValueUnseen", true, {true, false}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Watch, CancelledWaitMarksNothingSeen) {
  ManualContext side;
  WatchSender<int> sender(0);
  auto receiver = sender.subscribe();
  asio::cancellation_signal cancel;
  auto cancelled = side.start(receiver.changed(), cancel);
  side.run_ready();
  // The cancel and the publish happen in the same handler. The aborted wait must not consume the
  // publish, so the next changed() resolves true at once.
  side.run_inside([&] {
    cancel.emit(asio::cancellation_type::terminal);
    sender.publish(1);
  });
  expect_aborted(cancelled);

  auto next = side.start(receiver.changed());
  side.run_ready();
  ASSERT_TRUE(is_ready(next));
  EXPECT_TRUE(next.get());
}

// Takes the sender by value so the coroutine frame owns it. Every 16 values it posts itself,
// letting readers on other workers interleave.
asio::awaitable<void> publish_counting(WatchSender<int> sender, int last) {
  for (int value = 1; value <= last; ++value) {
    sender.publish(value);
    if (value % 16 == 0) co_await asio::post(asio::use_awaitable);
  }
}  // the sender goes here and closes the channel

// Returns the values read, or nullopt if one went backwards. A value may repeat: a publication landing
// between changed() and get() is read early and reported again by the next changed().
asio::awaitable<std::optional<std::vector<int>>> read_until_closed(WatchReceiver<int> receiver) {
  std::vector<int> seen;
  // Loops until changed() returns false, which happens once the sender has been destroyed.
  while (co_await receiver.changed()) {
    const int value = receiver.get();
    // The earlier value is the last one read; a smaller value now means the receiver returned an
    // older publication.
    if (!seen.empty() && value < seen.back()) co_return std::nullopt;
    seen.push_back(value);
  }
  co_return seen;
}

TEST(Watch, ReceiverOnAnotherThreadAlwaysEndsWithTheLastValue) {
  Runtime runtime(4);
  constexpr int kLast = 5000;
  std::vector<std::future<std::optional<std::vector<int>>>> readers;
  {
    WatchSender<int> sender(0);
    for (int i = 0; i < 3; ++i) {
      // Each reader subscribes before the publisher starts, so all three start from 0.
      readers.push_back(
          asio::co_spawn(runtime.executor(), read_until_closed(sender.subscribe()), asio::use_future));
    }
    asio::co_spawn(runtime.executor(), publish_counting(std::move(sender), kLast), asio::detached);
  }
  for (auto& reader : readers) {
    auto seen = reader.get();
    ASSERT_TRUE(seen.has_value()) << "a reader went back to an older value";
    ASSERT_FALSE(seen->empty());
    // However many values a reader skipped, it must see kLast, since the close follows the last
    // publish.
    EXPECT_EQ(seen->back(), kLast);
  }
}

}  // namespace
}  // namespace tessarin
