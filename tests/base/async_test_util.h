// Helpers for the async primitive tests.
//
// ManualContext is a single-threaded io_context that the test thread steps by hand: start a task,
// run_ready(), then look at its future. Nothing runs behind the test's back, so a test can put a task in
// an exact state (queued, woken but not yet resumed) before it acts. The multi-threaded cases use Runtime.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <future>

namespace tessarin::async_test {

namespace asio = boost::asio;

class ManualContext {
 public:
  [[nodiscard]] asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Starts `task`; its future holds the result or the exception once the task has ended.
  template <class T>
  [[nodiscard]] std::future<T> start(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future);
  }
  template <class T>
  [[nodiscard]] std::future<T> start(asio::awaitable<T> task, asio::cancellation_signal& cancel) {
    return asio::co_spawn(io_, std::move(task),
                          asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  }

  // Runs every handler that can run now, including those they queue in turn.
  void run_ready() {
    while (io_.poll() > 0) {
    }
  }

  // Runs fn as a handler of this context, then everything ready. Emit cancellations from here: emitted
  // from outside, co_spawn defers a cancellation through the executor, so it would reach the task only
  // after whatever the test does next.
  template <class Fn>
  void run_inside(Fn fn) {
    asio::post(io_, std::move(fn));
    run_ready();
  }

 private:
  asio::io_context io_{1};
  // Keeps poll() working when nothing is queued for a while.
  asio::executor_work_guard<asio::io_context::executor_type> keep_polling_{io_.get_executor()};
};

template <class T>
[[nodiscard]] bool is_ready(const std::future<T>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Expects `future` to hold the system_error a cancelled wait throws.
template <class T>
void expect_aborted(std::future<T>& future) {
  try {
    future.get();
    ADD_FAILURE() << "the wait completed instead of being aborted";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
}

}  // namespace tessarin::async_test
