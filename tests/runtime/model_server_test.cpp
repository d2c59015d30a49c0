/*
 * Tests the state that launches and clients share through ModelServer: the runtime status, the
 * endpoint, the stop-signal slot, a generation counter and a launch-failure hook, all read and
 * written through free functions. A supervisor registers its stop signal and gets an epoch in
 * return. Status and endpoint writes carry that epoch and take effect only while it is the newest
 * one, so a replaced supervisor can no longer overwrite what its successor published. StopSignal
 * keeps a stop once requested, so waits that start later still end at once.
 */
#include "runtime/model_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "runtime/status_printer.h"
#include "support/process_probe.h"

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// report_launch_failure with no hook installed is expected to do nothing.
TEST(ModelServerTest, StartsStoppedWithNothingElse) {
  ModelServer server;
  EXPECT_EQ(current_runtime_status(server), RuntimeStatus{ServerStopped{}});
  EXPECT_FALSE(current_endpoint(server));
  EXPECT_EQ(take_stop_signal(server), nullptr);
  report_launch_failure(server, "vulkan");  // no hook installed: nothing happens
}

// With nobody reading, only the last status written is kept.
TEST(ModelServerTest, AStatusPublishedToNobodyIsWhatTheNextReaderSees) {
  ModelServer server;
  set_runtime_status(server, ServerStarting{"cpu"});
  set_runtime_status(server, ServerError{"boom"});
  EXPECT_EQ(current_runtime_status(server), RuntimeStatus{ServerError{"boom"}});
}

TEST(ModelServerTest, AReplacedSupervisorCanNoLongerPublish) {
  ModelServer server;
  const auto old_signal = std::make_shared<StopSignal>();
  // Registering stores the signal in the stop slot and returns an epoch that the writes below must
  // carry.
  const uint64_t old_epoch = register_supervisor(server, old_signal);
  EXPECT_TRUE(publish_if_current(server, old_epoch, ServerStarting{"vulkan"}));
  EXPECT_TRUE(set_endpoint_if_current(server, old_epoch, ServerEndpoint{"http://127.0.0.1:1", "k", 1}));

  const auto new_signal = std::make_shared<StopSignal>();
  const uint64_t new_epoch = register_supervisor(server, new_signal);
  EXPECT_NE(new_epoch, old_epoch);
  EXPECT_TRUE(publish_if_current(server, new_epoch, ServerStarting{"cpu"}));
  // The old epoch's writes return false and change nothing, as the checks of status and endpoint
  // below show.
  EXPECT_FALSE(publish_if_current(server, old_epoch, ServerStopped{}));
  EXPECT_FALSE(set_endpoint_if_current(server, old_epoch, std::nullopt));

  EXPECT_EQ(current_runtime_status(server), RuntimeStatus{ServerStarting{"cpu"}});
  EXPECT_TRUE(current_endpoint(server));
  EXPECT_EQ(take_stop_signal(server), new_signal);  // the slot keeps the newest signal only
  EXPECT_EQ(take_stop_signal(server), nullptr);
}

TEST(ModelServerTest, GenerationsCountReadinessEvents) {
  ModelServer server;
  // The counter starts so that the first readiness event is generation 1.
  EXPECT_EQ(next_generation(server), 1u);
  EXPECT_EQ(next_generation(server), 2u);
}

TEST(ModelServerTest, HookHearsEachFailedVariant) {
  ModelServer server;
  std::vector<std::string> heard;
  // with() hands over a reference to the stored hook; report_launch_failure calls it once for each
  // variant, in order.
  server.launch_failure_hook.with(
      [&](LaunchFailureHook& hook) { hook = [&](std::string_view variant) { heard.emplace_back(variant); }; });
  report_launch_failure(server, "vulkan");
  report_launch_failure(server, "cpu");
  EXPECT_EQ(heard, (std::vector<std::string>{"vulkan", "cpu"}));
}

// A stop stays requested: every later wait ends at once, also after a wait that lost a race.
TEST(StopSignalTest, AStopIsNeverLost) {
  StopSignal stop;
  // The first wait races a stop that was never requested against a 1 ms timer; index 1 means the
  // timer won. After that lost wait, two requests set the stop, and each of the three later waits
  // must end at once.
  const bool timer_won_first = testing::run_task([&]() -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    auto first = co_await (stop.wait() || timer.async_wait(asio::use_awaitable));
    co_return first.index() == 1;
  }());
  EXPECT_TRUE(timer_won_first);
  stop.request();
  stop.request();
  for (int i = 0; i < 3; ++i) {
    testing::run_task([&]() -> asio::awaitable<bool> {
      co_await stop.wait();
      co_return true;
    }());
  }
  EXPECT_TRUE(stop.requested());
}

}  // namespace
}  // namespace tessarin::runtime
