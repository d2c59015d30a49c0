// The benchmark runner's state, created idle at start-up and shared with the benchmark commands and the
// run's watcher; and where it looks for the runner script and Node.js.
// Thread-safety: `process` is one lock over the run; `search` is fixed at creation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/locked.h"
#include "bench/finders.h"
#include "platform/child_process.h"

namespace tessarin::bench {

struct BenchProcess {
  uint32_t id = 0;  // 0: a start under way; otherwise the runner's process id
  // The runner, shared with its watcher while id is not 0. Whoever holds it keeps the exited runner
  // unreaped, so its id cannot pass to another process while a kill may still be sent to it.
  std::shared_ptr<const platform::ChildProcess> child;
};

struct Bench {
  Bench() : search(program_runner_search()) {}
  explicit Bench(RunnerSearch with) : search(std::move(with)) {}

  const RunnerSearch search;
  // Absent: idle. Never held across a file operation, a process start or wait, or an event, and never
  // together with the Core's run-key lock.
  Locked<std::optional<BenchProcess>> process;
};

}  // namespace tessarin::bench
