#include "base/async/runtime.h"

#include <algorithm>
#include <exception>
#include <string>

#include <boost/asio/strand.hpp>

#include "base/stderr_line.h"

namespace tessarin {
namespace {

std::string describe_exception(std::exception_ptr error) {
  std::string text;
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown exception";
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::size_t Runtime::default_worker_threads() {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : io_(static_cast<int>(worker_threads)),
      keep_running_(io_.get_executor()),
      keep_bridge_running_(bridge_io_.get_executor()),
      blocking_(blocking_threads) {
  workers_.reserve(worker_threads);
  for (std::size_t i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
  bridge_thread_ = std::thread([this] { bridge_io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (is_stopped_) return;
  is_stopped_ = true;
  keep_running_.reset();
  keep_bridge_running_.reset();
  io_.stop();
  bridge_io_.stop();
  for (auto& worker : workers_) worker.join();
  bridge_thread_.join();
  blocking_.stop();
  blocking_.join();
}

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  // On a strand of its own: the waits a task awaits together (a || b) may finish on two workers at
  // once, and Asio's group then cancels the one while the other frees it.
  asio::co_spawn(asio::make_strand(executor), std::move(task), [](std::exception_ptr error) {
    if (error) write_stderr_line("task failed: " + describe_exception(error));
  });
}

}  // namespace tessarin
