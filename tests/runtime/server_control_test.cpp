// Stopping and launching against the fake llama.cpp server as a real child process.
#include "runtime/server_control.h"

#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/runtime.h"
#include "runtime/fake_llama.h"
#include "runtime/server_log.h"
#include "runtime/status_printer.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using namespace std::chrono_literals;
using tessarin::testing::eventually;

class ServerControlTest : public ::testing::Test {
 protected:
  ServerControlTest() { options_.supervisor.timings = fast_timings(); }
  ~ServerControlTest() override { static_cast<void>(run(stop_server(server_, options_))); }

  // Runs `task` on the runtime and waits for it; false when it did not end in time.
  bool run(asio::awaitable<void> task) {
    auto done = asio::co_spawn(asio::make_strand(runtime_.executor()), std::move(task), asio::use_future);
    return done.wait_for(testing::kPatience) == std::future_status::ready;
  }
  bool launch(LaunchPlan plan) {
    return run(launch_server(server_, std::move(plan), runtime_.executor(), options_));
  }
  bool stop() { return run(stop_server(server_, options_)); }

  RuntimeStatus status() const { return current_runtime_status(*server_); }
  bool becomes_ready() {
    return eventually([&] { return std::holds_alternative<ServerReady>(status()); });
  }

  FakeLlama fake_;
  Runtime runtime_{2, 1};
  std::shared_ptr<ModelServer> server_ = std::make_shared<ModelServer>();
  ServerControlOptions options_;
};

TEST_F(ServerControlTest, StopEndsTheServerAndClearsEverything) {
  ASSERT_TRUE(launch(fake_.plan({fake_.install("cpu")})));
  ASSERT_TRUE(becomes_ready());
  ASSERT_TRUE(current_endpoint(*server_));

  ASSERT_TRUE(stop());
  EXPECT_EQ(status(), RuntimeStatus{ServerStopped{}});
  EXPECT_FALSE(current_endpoint(*server_));
  EXPECT_EQ(take_stop_signal(*server_), nullptr);
  EXPECT_TRUE(testing::process_gone(fake_.pid_of_launch("cpu", 0)));
}

// Without a running supervisor a stop must not wait at all: with an hour to wait, a wait would show.
TEST_F(ServerControlTest, StopWaitsOnlyForARunningSupervisor) {
  options_.stop_wait = 1h;
  struct Case {
    const char* name;
    bool registered;
    RuntimeStatus before;
  };
  const Case cases[] = {
      {"nothing started", false, ServerReady{"cpu", 1, false}},
      {"supervision ended in error", true, ServerError{"llama-server keeps stopping: exit code: 3"}},
      {"already stopped", true, ServerStopped{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.registered) static_cast<void>(register_supervisor(*server_, std::make_shared<StopSignal>()));
    set_runtime_status(*server_, c.before);
    server_->endpoint.with([](auto& endpoint) { endpoint = ServerEndpoint{"http://127.0.0.1:1", "k", 1}; });
    ASSERT_TRUE(stop());
    EXPECT_EQ(status(), RuntimeStatus{ServerStopped{}});
    EXPECT_FALSE(current_endpoint(*server_));
  }
}

TEST_F(ServerControlTest, ALaunchWithNoBuildStopsTheOldServerAndReportsIt) {
  ASSERT_TRUE(launch(fake_.plan({fake_.install("cpu")})));
  ASSERT_TRUE(becomes_ready());

  ASSERT_TRUE(launch(fake_.plan({})));
  EXPECT_EQ(status(), RuntimeStatus{ServerError{"llama-server was not found in the app's files"}});
  EXPECT_TRUE(testing::process_gone(fake_.pid_of_launch("cpu", 0)));
}

TEST_F(ServerControlTest, ANewLaunchReplacesTheRunningServer) {
  ASSERT_TRUE(launch(fake_.plan({fake_.install("cpu")})));
  ASSERT_TRUE(becomes_ready());
  const auto first = current_endpoint(*server_);

  ASSERT_TRUE(launch(fake_.plan({fake_.install("vulkan")})));
  ASSERT_TRUE(eventually([&] {
    const auto now = status();
    return std::holds_alternative<ServerReady>(now) && std::get<ServerReady>(now).variant == "vulkan";
  }));
  EXPECT_TRUE(testing::process_gone(fake_.pid_of_launch("cpu", 0)));
  EXPECT_EQ(current_endpoint(*server_)->generation, first->generation + 1);
}

TEST_F(ServerControlTest, OverlappingLaunchesLeaveOneServer) {
  const auto plan = fake_.plan({fake_.install("cpu")});
  std::vector<std::future<void>> launches;
  for (int i = 0; i < 4; ++i) {
    launches.push_back(asio::co_spawn(
        asio::make_strand(runtime_.executor()), launch_server(server_, plan, runtime_.executor(), options_), asio::use_future));
  }
  for (auto& done : launches) ASSERT_EQ(done.wait_for(testing::kPatience), std::future_status::ready);
  ASSERT_TRUE(becomes_ready());
  ASSERT_TRUE(eventually([&] {
    int alive = 0;
    for (const auto& launch : fake_.launches("cpu"))
      alive += testing::process_gone(launch["pid"].get<int>()) ? 0 : 1;
    return alive == 1;
  }));

  ASSERT_TRUE(stop());
  for (const auto& launch : fake_.launches("cpu")) EXPECT_TRUE(testing::process_gone(launch["pid"].get<int>()));
}

// What a start records about itself happens under the control lock, so that of overlapping starts the
// one that launches last is also the one that recorded last.
TEST_F(ServerControlTest, TheStartsOwnRecordWaitsForTheControlLock) {
  std::promise<void> release;
  std::promise<void> held;
  auto hold = [&]() -> asio::awaitable<void> {
    const auto guard = co_await server_->control.lock();
    held.set_value();
    release.get_future().wait();
  };
  std::thread holder([&] { testing::run_task(hold()); });
  held.get_future().wait();

  std::atomic<bool> recorded{false};
  std::function<void()> record = [&] { recorded = true; };
  auto launched = asio::co_spawn(
      asio::make_strand(runtime_.executor()),
      launch_server(server_, fake_.plan({fake_.install("cpu")}), runtime_.executor(), options_, record),
      asio::use_future);
  EXPECT_EQ(launched.wait_for(20ms), std::future_status::timeout);
  EXPECT_FALSE(recorded);

  release.set_value();
  holder.join();
  ASSERT_EQ(launched.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_TRUE(recorded);
}

// A start holds the control lock while it waits for the old server to end, for as long as that takes;
// a stop must not queue behind that wait, and the start it overtakes launches nothing after it. The old
// supervisor is held in a readiness probe for an hour, so it sees no stop request until its server dies.
TEST_F(ServerControlTest, AStopOvertakesAStartThatWaitsForTheOldServer) {
  options_.supervisor.timings.probe_timeout = 1h;
  options_.stop_wait = 1h;
  ASSERT_TRUE(launch(fake_.plan({fake_.install("cpu", {{"health_delay_ms", 3'600'000}})})));
  ASSERT_TRUE(eventually([&] { return !fake_.records("cpu", "requests.jsonl").empty(); }));
  const auto old_supervisor = server_->stop_signal.get();
  ASSERT_NE(old_supervisor, nullptr);

  auto start = asio::co_spawn(
      asio::make_strand(runtime_.executor()),
      launch_server(server_, fake_.plan({fake_.install("vulkan")}), runtime_.executor(), options_),
      asio::use_future);
  ASSERT_TRUE(eventually([&] { return old_supervisor->requested(); }));  // the start is in its wait

  auto stop = asio::co_spawn(asio::make_strand(runtime_.executor()), stop_server(server_, options_), asio::use_future);
  ASSERT_EQ(start.wait_for(testing::kPatience), std::future_status::ready);  // it gave up
  // The stop waits for the old supervisor itself, which ends once its server is gone.
  EXPECT_EQ(stop.wait_for(20ms), std::future_status::timeout);
  ::kill(fake_.pid_of_launch("cpu", 0), SIGKILL);
  ASSERT_EQ(stop.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_EQ(status(), RuntimeStatus{ServerStopped{}});
  EXPECT_EQ(server_->stop_signal.get(), nullptr);
  EXPECT_TRUE(fake_.launches("vulkan").empty());

  // Starts that come after the stop launch as usual.
  ASSERT_TRUE(launch(fake_.plan({fake_.install("metal")})));
  EXPECT_TRUE(becomes_ready());
}

TEST_F(ServerControlTest, ALaunchMovesALargeLogAside) {
  testing::write_file(fake_.log_path(), "");
  std::filesystem::resize_file(fake_.log_path(), kLogRotateBytes + 1);
  ASSERT_TRUE(launch(fake_.plan({fake_.install("cpu")})));
  ASSERT_TRUE(becomes_ready());
  EXPECT_EQ(std::filesystem::file_size(previous_log_path(fake_.log_path())), kLogRotateBytes + 1);
  EXPECT_LT(std::filesystem::file_size(fake_.log_path()), kLogRotateBytes);
}

}  // namespace
}  // namespace tessarin::runtime
