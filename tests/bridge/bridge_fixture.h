// A running bridge for tests: a Core in a temp folder, an io_context on two threads, a blocking pool of
// its own, a monotonic clock that moves only when the test says so, and the bridge bound to a port the
// system picks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/server.h"
#include "core/core.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace tessarin::testing {

// A development origin that the bridge allows beside the site's own.
inline constexpr const char* kDev = "http://localhost:5173";

class FakeMonoClock {
 public:
  MonoTime now() const { return base_ + std::chrono::nanoseconds(offset_ns_.load()); }
  void advance(std::chrono::nanoseconds by) { offset_ns_ += by.count(); }

 private:
  const MonoTime base_ = MonoTime{} + std::chrono::hours(1000);
  std::atomic<int64_t> offset_ns_{0};
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    core_ = core::create_core({"0.3.1", dir_ / "data", dir_ / "app" / "llama", dir_ / "app", sink_.sink(),
                               testing::core_executor()});
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // As the program's runtime ends: the pool goes before io_, and its threads are joined first, because
  // a task finishing there may still drop the last reference to a strand of io_.
  ~BridgeTest() override {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
    blocking_.stop();
    blocking_.join();
  }

  bridge::BridgeOptions options() {
    bridge::BridgeOptions options;
    options.first_port = 0;
    options.last_port = 0;
    options.now = [clock = clock_] { return clock->now(); };
    options.blocking = blocking_.get_executor();
    return options;
  }

  // Starts the bridge and gives its port.
  uint16_t start(bridge::BridgeOptions with) {
    bridge::start_bridge(io_.get_executor(), core_, std::move(with));
    const auto port = core::bridge_port(*core_);
    if (!port) throw std::runtime_error("the bridge did not bind");
    return *port;
  }
  uint16_t start() { return start(options()); }

  // Occupies every thread of the bridge's blocking pool until the returned release is called (or the
  // holder goes), so that a test sees what waits for the pool and what does not.
  class PoolHold {
   public:
    explicit PoolHold(boost::asio::thread_pool& pool) {
      auto released = release_.get_future().share();
      for (int i = 0; i < kBlockingThreads; ++i) {
        boost::asio::post(pool, [this, released] {
          started_.count_down();
          released.wait();
        });
      }
      started_.wait();
    }
    ~PoolHold() { release(); }
    void release() {
      if (!is_released_) release_.set_value();
      is_released_ = true;
    }

   private:
    std::latch started_{kBlockingThreads};
    std::promise<void> release_;
    bool is_released_ = false;
  };
  std::unique_ptr<PoolHold> hold_blocking_pool() { return std::make_unique<PoolHold>(blocking_); }

  TempDir dir_;
  RecordingSink sink_;
  std::shared_ptr<FakeMonoClock> clock_ = std::make_shared<FakeMonoClock>();
  std::shared_ptr<core::Core> core_;
  static constexpr int kBlockingThreads = 2;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  boost::asio::thread_pool blocking_{kBlockingThreads};
  std::vector<std::thread> threads_;
};

}  // namespace tessarin::testing
