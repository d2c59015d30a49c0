#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/main_loop.h"

namespace tessarin::platform {
namespace {

// No display is needed: init_gui() then fails, but this thread is the main thread from then on and the
// default GLib context carries the posted work.
class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)init_gui(); }

  // Runs the default context until `done` or five seconds have passed.
  static void iterate_until(const std::atomic<bool>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  }
};

TEST_F(MainLoopTest, OnTheMainThreadWorkRunsInPlace) {
  ASSERT_TRUE(is_main_thread());
  bool ran = false;
  EXPECT_TRUE(run_on_main([&] { ran = true; }, std::chrono::milliseconds(0)));
  EXPECT_TRUE(ran);
}

TEST_F(MainLoopTest, AnotherThreadWaitsUntilTheMainThreadHasRunTheWork) {
  std::atomic<bool> done = false;
  std::thread::id ran_on;
  auto worker = std::async(std::launch::async, [&] {
    EXPECT_FALSE(is_main_thread());
    const bool applied = run_on_main([&] { ran_on = std::this_thread::get_id(); }, std::chrono::seconds(5));
    done = true;
    return applied;
  });
  iterate_until(done);
  EXPECT_TRUE(worker.get());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(MainLoopTest, AWaitForABlockedMainThreadEndsAfterItsPatience) {
  // The main thread does not iterate (as while it waits for the model server at exit): the worker must
  // not hang.
  std::atomic<bool> ran = false;
  auto worker = std::async(std::launch::async, [&] { return run_on_main([&] { ran = true; }, std::chrono::milliseconds(50)); });
  EXPECT_FALSE(worker.get());
  EXPECT_FALSE(ran);
  // The work stays queued and runs once the loop turns again; it owns what it needs.
  iterate_until(ran);
  EXPECT_TRUE(ran);
}

TEST_F(MainLoopTest, PostedWorkIsQueuedNeverRunInPlace) {
  std::atomic<int> order = 0;
  int posted_at = -1;
  post_to_main([&] { posted_at = order++; });
  const int after_post = order++;
  std::atomic<bool> done = false;
  post_to_main([&] { done = true; });
  iterate_until(done);
  EXPECT_EQ(after_post, 0);
  EXPECT_EQ(posted_at, 1);
}

}  // namespace
}  // namespace tessarin::platform
