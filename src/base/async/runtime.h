// The async runtime: one io_context run by a fixed set of worker threads, where every task (a coroutine)
// lives, and a separate pool of threads for work that blocks (hashing, file writes, curl transfers).
// Plus the three ways in and out of it: spawn() a detached task, run_blocking() from a task, block_on()
// from the main thread.
//
// Ownership: one Runtime, created first and destroyed last. Everything whose tasks wait on it (Core and
// its AsyncMutex/Notify/Watch members) must be destroyed before it, because a task parked on one of those
// belongs to that object, and unwinding it needs the io_context.
//
// Thread-safety: executor() and blocking_executor() from any thread; construction, stop() and destruction
// from the owning thread, never from one of the runtime's own threads.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessarin {

namespace asio = boost::asio;

class Runtime {
 public:
  static constexpr std::size_t kBlockingThreads = 4;

  // max(4, hardware threads). At least 4: a worker may be held for a while by a call that blocks (the
  // event sink waiting on the GTK main thread, hashing a user's file), and the others must go on.
  [[nodiscard]] static std::size_t default_worker_threads();

  // Starts the threads. REQUIRES: worker_threads >= 1 and blocking_threads >= 1.
  explicit Runtime(std::size_t worker_threads = default_worker_threads(),
                   std::size_t blocking_threads = kBlockingThreads);
  ~Runtime();  // stop()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::io_context::executor_type executor() noexcept { return io_.get_executor(); }
  [[nodiscard]] asio::thread_pool::executor_type blocking_executor() noexcept {
    return blocking_.get_executor();
  }
  // One thread of its own, for work whose steps should not hop between workers: the program serves the
  // website bridge and the plans it asks for here, because handing each step of a plan to another worker
  // costs more than the rest of the bridge's work (about 1–2 ms a plan on 8 workers against 0.6 ms on
  // one thread). Steps that block belong on the blocking pool.
  [[nodiscard]] asio::io_context::executor_type single_thread_executor() noexcept { return bridge_io_.get_executor(); }

  // Stops every thread and joins them; work not yet run is dropped, and a blocking function already
  // running is waited for. Tasks should have been ended by cancellation first. Later calls do nothing.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  asio::io_context bridge_io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep_bridge_running_;
  // Declared after io_ so that it is destroyed first: dropping its queued work unwinds the waiting
  // tasks through io_.
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::thread bridge_thread_;
  bool is_stopped_ = false;
};

// Starts `task` on a strand of its own on `executor` and lets it run on its own. An exception escaping
// it is written to standard error as one line, "task failed: <what>" (line breaks in <what> become
// spaces).
void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);

// Runs fn() on `pool` (the blocking pool) and resumes the calling task on its own executor with fn's
// result; an exception from fn is rethrown here. Not cancellable: once started, fn runs to its end and
// the caller waits for it (a cancellation is seen at the caller's next co_await).
template <class Executor, class Fn>
asio::awaitable<std::remove_cvref_t<std::invoke_result_t<Fn&>>> run_blocking(Executor pool, Fn fn) {
  using Result = std::remove_cvref_t<std::invoke_result_t<Fn&>>;
  // An unconnected slot keeps the caller's cancellation away from the task on the pool.
  auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
  if constexpr (std::is_void_v<Result>) {
    auto on_pool = [fn = std::move(fn)]() mutable -> asio::awaitable<void> {
      fn();
      co_return;
    };
    co_await asio::co_spawn(pool, std::move(on_pool), token);
  } else {
    // Through std::optional, because co_spawn needs a default-constructible result.
    auto on_pool = [fn = std::move(fn)]() mutable -> asio::awaitable<std::optional<Result>> { co_return fn(); };
    std::optional<Result> result = co_await asio::co_spawn(pool, std::move(on_pool), token);
    co_return std::move(*result);
  }
}

namespace runtime_detail {
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}
}  // namespace runtime_detail

// Runs `task` on a strand of its own on `executor` (as spawn() does) and blocks the calling thread until
// it ends; returns its result or rethrows. For the main thread only (start-up, exit, tests). REQUIRES:
// not called from a thread that runs `executor` (it would wait on itself), and the executor's threads
// are running.
template <class T>
T block_on(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  const auto strand = asio::make_strand(executor);
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(strand, std::move(task), asio::use_future).get();
  } else {
    return std::move(
        *asio::co_spawn(strand, runtime_detail::as_optional(std::move(task)), asio::use_future).get());
  }
}

}  // namespace tessarin
