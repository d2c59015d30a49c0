/*
 * Tests run_blocking, spawn and Runtime. The run_blocking cases drive a coroutine with block_on
 * and check where the function ran, that move-only and void results pass through, and that an
 * exception is rethrown in the caller. The spawn cases use a ManualContext and captured stderr to
 * check the one-line report a failing detached task writes. The Runtime cases check that all
 * workers run tasks at once, that a task's combined waits never run concurrently, and that stop()
 * returns while tasks are suspended and can be called again.
 */
#include "base/async/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async_test_util.h"

namespace tessarin {
namespace {

using async_test::ManualContext;

// Where a run_blocking call ran and resumed, by asking each executor whether it is running here.
struct Sites {
  // Becomes true only if the function runs on a blocking-pool thread.
  bool fn_on_pool = false;
  // Starts true, so the check fails unless the function itself records that it is not on a worker.
  bool fn_on_worker = true;
  bool resumed_on_worker = false;
};

TEST(RunBlocking, RunsOnThePoolAndResumesTheCallerOnItsWorker) {
  Runtime runtime(4);
  Sites sites;
  auto task = [&]() -> asio::awaitable<int> {
    // The lambda runs on the blocking pool while the coroutine is suspended at this co_await.
    const int result = co_await run_blocking(runtime.blocking_executor(), [&] {
      sites.fn_on_pool = runtime.blocking_executor().running_in_this_thread();
      sites.fn_on_worker = runtime.executor().running_in_this_thread();
      return 42;
    });
    // Checked after the co_await: the continuation must be back on a worker, not left on the pool
    // thread.
    sites.resumed_on_worker = runtime.executor().running_in_this_thread();
    co_return result;
  };
  EXPECT_EQ(block_on(runtime.executor(), task()), 42);
  EXPECT_TRUE(sites.fn_on_pool);
  EXPECT_FALSE(sites.fn_on_worker);
  EXPECT_TRUE(sites.resumed_on_worker);
}

TEST(RunBlocking, PassesMoveOnlyAndVoidResults) {
  Runtime runtime(4);
  bool ran = false;
  auto task = [&]() -> asio::awaitable<std::string> {
    // For a void function the co_await yields nothing; only the flag shows that it ran.
    co_await run_blocking(runtime.blocking_executor(), [&] { ran = true; });
    // unique_ptr cannot be copied, so reaching text proves the result was moved through.
    auto text = co_await run_blocking(runtime.blocking_executor(),
                                      [] { return std::make_unique<std::string>("model"); });
    co_return *text;
  };
  EXPECT_EQ(block_on(runtime.executor(), task()), "model");
  EXPECT_TRUE(ran);
}

TEST(RunBlocking, RethrowsInTheCaller) {
  Runtime runtime(4);
  auto task = [&]() -> asio::awaitable<std::string> {
    try {
      co_await run_blocking(runtime.blocking_executor(),
                            []() -> int { throw std::runtime_error("read failed"); });
    } catch (const std::runtime_error& e) {
      // The exception thrown on the pool arrives here as the same runtime_error type with its
      // message.
      co_return std::string("caught: ") + e.what();
    }
    co_return "not thrown";
  };
  EXPECT_EQ(block_on(runtime.executor(), task()), "caught: read failed");
}

// Yields through post first, so the failure happens while the executor runs the task rather than
// at spawn. Kind 1 throws a std::exception, kind 2 one whose message has \n and \r\n, kind 3
// throws an int; any other kind returns normally.
asio::awaitable<void> fail_with(int kind) {
  co_await asio::post(asio::use_awaitable);
  switch (kind) {
    case 1: throw std::runtime_error("disk full");
    case 2: throw std::runtime_error("first line\nsecond line\r\nthird");
    case 3: throw 7;
    default: co_return;
  }
}

struct SpawnCase {
  const char* name;
  int kind;
  // The exact stderr text spawn must produce; empty for a task that succeeds.
  const char* expected_stderr;
};

class Spawn : public ::testing::TestWithParam<SpawnCase> {};

TEST_P(Spawn, WritesAnEscapedExceptionAsOneLine) {
  ManualContext side;
  ::testing::internal::CaptureStderr();
  spawn(side.executor(), fail_with(GetParam().kind));
  // Drives the task to its end so the report is written before the capture is read.
  side.run_ready();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().expected_stderr);
}

// In MultiLineMessage each \r and \n becomes one space, so \r\n turns into two spaces and the
// report stays on one line.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Spawn,
    ::testing::Values(SpawnCase{"Success", 0, ""}, SpawnCase{"StdException", 1, "task failed: disk full\n"},
                      SpawnCase{"MultiLineMessage", 2, "task failed: first line second line  third\n"},
                      SpawnCase{"NotAStdException", 3, "task failed: unknown exception\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// Every worker must be inside a task at the same moment for these tasks to finish.
TEST(Runtime, RunsTasksOnAllItsWorkersAtOnce) {
  constexpr int kWorkers = 5;
  Runtime runtime(kWorkers, 1);
  std::atomic<int> arrived{0};
  auto meet = [&]() -> asio::awaitable<bool> {
    ++arrived;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // must not expire
    // Each task busy-waits without giving its worker back to the executor, so all five finish only
    // if five workers run at once; the deadline turns a deadlock into a false result.
    while (arrived.load() < kWorkers) {
      if (std::chrono::steady_clock::now() > deadline) co_return false;
      std::this_thread::yield();
    }
    co_return true;
  };
  std::vector<std::future<bool>> tasks;
  for (int i = 0; i < kWorkers; ++i)
    tasks.push_back(asio::co_spawn(runtime.executor(), meet(), asio::use_future));
  for (auto& task : tasks) EXPECT_TRUE(task.get());
}

// Two waits that a detached task awaits together end at the same moment on a runtime of many workers:
// their completions must still take turns, or Asio's group races with itself.
TEST(Runtime, ASpawnedTasksCombinedWaitsNeverRunAtOnce) {
  using namespace asio::experimental::awaitable_operators;
  constexpr int kTasks = 200;
  Runtime runtime(4, 1);
  std::atomic<bool> overlapped{false};
  std::atomic<int> finished{0};
  // part first reposts itself so the two halves resume as separate handlers. It then flags an
  // overlap if the other half is already inside, and spins 200 microseconds to widen that window.
  auto part = [&](std::shared_ptr<std::atomic<int>> inside) -> asio::awaitable<void> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (inside->fetch_add(1) != 0) overlapped = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    inside->fetch_sub(1);
  };
  auto task = [&]() -> asio::awaitable<void> {  // named: its captures must outlive the tasks
    // One counter per task, shared only by that task's two halves; parts of different tasks may
    // run together.
    auto inside = std::make_shared<std::atomic<int>>(0);
    // && starts both parts and resumes only when both have ended.
    co_await (part(inside) && part(inside));
    ++finished;
  };
  for (int i = 0; i < kTasks; ++i) spawn(runtime.executor(), task());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // must not expire
  while (finished.load() < kTasks && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Checked before overlapped so that a hang shows up as a short count.
  EXPECT_EQ(finished.load(), kTasks);
  EXPECT_FALSE(overlapped);
}

TEST(Runtime, StopEndsWithTasksStillSuspendedAndLaterStopsAreHarmless) {
  Runtime runtime(2, 1);
  // The shared_ptr keeps the timer alive inside the coroutine; its hour-long wait keeps the task
  // suspended through stop().
  auto forever = std::make_shared<asio::steady_timer>(runtime.executor(), std::chrono::hours(1));
  spawn(runtime.executor(), [](std::shared_ptr<asio::steady_timer> timer) -> asio::awaitable<void> {
    co_await timer->async_wait(asio::use_awaitable);
  }(forever));
  // stop() must return although the task never finished, and the second call must be harmless.
  runtime.stop();
  runtime.stop();
}

}  // namespace
}  // namespace tessarin
