// The wait for a restarted model server after a website's model switch, against a status channel the
// test publishes to, with a deadline of milliseconds.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <memory>

#include "base/async/runtime.h"
#include "bridge/model_choice.h"

namespace tessarin::bridge {
namespace {

using namespace std::chrono_literals;
using runtime::RuntimeStatus;

const std::optional<std::string> kGoOn;
const std::string kNotRunning = "The model is not running yet.";

TEST(RestartWaitTest, EndsAsTheStatusSequenceSays) {
  struct Sequence {
    const char* name;
    RuntimeStatus initial;
    std::vector<RuntimeStatus> later;  // published after the wait has read the initial value
    bool close = false;                // the channel's sender goes after `later`
    std::chrono::milliseconds deadline = 20'000ms;
    std::optional<std::string> expected;
  };
  const Sequence cases[] = {
      {"ready at once", runtime::ServerReady{"cpu", 1, true}, {}, false, 20'000ms, kGoOn},
      {"starting, then ready", runtime::ServerStarting{"cpu"}, {runtime::ServerReady{"cpu", 1, true}}, false,
       20'000ms, kGoOn},
      {"starting, then stopped", runtime::ServerStarting{"cpu"}, {runtime::ServerStopped{}}, false, 20'000ms, kGoOn},
      {"an error", runtime::ServerStarting{"cpu"}, {runtime::ServerError{"no memory"}}, false, 20'000ms,
       "The model did not start: no memory"},
      {"stopped with no start seen", runtime::ServerStopped{}, {}, false, 30ms, kNotRunning},
      {"starting until the deadline", runtime::ServerStarting{"cpu"}, {}, false, 30ms, kNotRunning},
      {"the channel closes", runtime::ServerStopped{}, {}, true, 20'000ms, kGoOn},
  };
  for (const Sequence& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime runtime{1, 1};  // one worker: the wait reads the initial value before the posts below run
    auto sender = std::make_unique<WatchSender<RuntimeStatus>>(c.initial);
    auto wait = wait_for_restart(sender->subscribe(), MonoClock::now() + c.deadline);
    auto done = boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(wait), boost::asio::use_future);
    for (const RuntimeStatus& status : c.later) {
      boost::asio::post(runtime.executor(), [&sender, status] { sender->publish(status); });
    }
    if (c.close) boost::asio::post(runtime.executor(), [&sender] { sender.reset(); });
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(done.get(), c.expected);
  }
}

}  // namespace
}  // namespace tessarin::bridge
