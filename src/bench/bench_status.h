// The benchmark's status for the page: whether it can run here, whether a run is active or asked to
// stop, the runner's latest progress record as it wrote it, and where the console output is.
// Thread-safety: any thread; reads the Bench under its lock and the files without one.
#pragma once

#include <nlohmann/json.hpp>

namespace tessarin::core {
struct Core;
}

namespace tessarin::bench {

struct Bench;

// {available, log, node, progress, running, script, stopping}, keys in ascending byte order. `progress`
// is progress.json parsed and passed on unchanged (any JSON value), null when it cannot be read or is
// not JSON (a record caught half-written included). `running` also holds while a start is under way.
// Paths as text, with bytes that are not UTF-8 replaced. Changes nothing and sends no event.
[[nodiscard]] nlohmann::json bench_status(const core::Core& core, const Bench& bench);

}  // namespace tessarin::bench
