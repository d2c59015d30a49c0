// The benchmark commands: the page's way to start, stop, kill and follow a run of the benchmark runner.
#include <boost/asio/this_coro.hpp>

#include "app/commands.h"
#include "bench/bench.h"
#include "bench/bench_run.h"
#include "bench/bench_status.h"

namespace tessarin::app {

// The core is taken before the runner, so with neither registered the page sees the core's
// refusal.
asio::awaitable<CommandAnswer> bench_status(CommandRequest request) {
  auto core = take_core(request);
  if (!core) co_return std::unexpected(core.error());
  auto runner = take_bench(request);
  if (!runner) co_return std::unexpected(runner.error());
  co_return bench::bench_status(**core, **runner);
}

asio::awaitable<CommandAnswer> bench_start(CommandRequest request) {
  auto core = take_core(request);
  if (!core) co_return std::unexpected(core.error());
  auto runner = take_bench(request);
  if (!runner) co_return std::unexpected(runner.error());
  const auto executor = co_await asio::this_coro::executor;
  // The runner is started on this coroutine's own executor. Unlike status and stop, it receives
  // the shared pointers themselves, not the objects they point to.
  auto started = bench::bench_start(*core, *runner, executor);
  if (!started) co_return std::unexpected(started.error());
  // Success answers null. Whatever the start returns beyond success or failure is dropped.
  co_return nullptr;
}

asio::awaitable<CommandAnswer> bench_stop(CommandRequest request) {
  auto core = take_core(request);
  if (!core) co_return std::unexpected(core.error());
  auto runner = take_bench(request);
  if (!runner) co_return std::unexpected(runner.error());
  auto stopped = bench::bench_stop(**core, **runner);
  if (!stopped) co_return std::unexpected(stopped.error());
  co_return nullptr;
}

// Kill needs no core and cannot fail. It answers null whenever a runner is registered, even with
// no run active.
asio::awaitable<CommandAnswer> bench_kill(CommandRequest request) {
  auto runner = take_bench(request);
  if (!runner) co_return std::unexpected(runner.error());
  bench::bench_kill(**runner);
  co_return nullptr;
}

}  // namespace tessarin::app
