/*
 * Gathers the benchmark's status into one JSON object. It reads the runner's progress file from
 * the data folder's bench folder, looks up the script and Node.js again, asks the Bench under its
 * lock whether a process is held, and checks for the stop entry. Each failure becomes a value
 * rather than an error: null progress, null paths or false flags.
 */
#include "bench/bench_status.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "bench/bench.h"
#include "bench/bench_folder.h"
#include "core/core.h"

namespace tessarin::bench {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json path_or_null(const std::optional<fs::path>& path) {
  return path ? json(lossy_utf8(path->native())) : json(nullptr);
}

json read_progress(const fs::path& path) {
  const auto text = read_whole_file(path);
  // A missing or unreadable file gives null, the same as text that does not parse.
  if (!text) return nullptr;
  auto parsed = read_json(*text);
  return parsed ? std::move(*parsed) : json(nullptr);
}

}  // namespace

json bench_status(const core::Core& core, const Bench& bench) {
  const BenchFolder folder(core.paths.data_dir);
  json progress = read_progress(folder.progress());
  const auto script = find_bench_script(bench.search.environment);
  const auto node = find_node(bench.search);
  const bool running = bench.process.with([](const std::optional<BenchProcess>& process) { return process.has_value(); });
  std::error_code ignored;
  // symlink_status makes a stop entry count even when it is a dangling link; on an error the
  // status reports no file, so stopping is false.
  const bool stopping = fs::exists(fs::symlink_status(folder.stop(), ignored));
  return json{{"available", script.has_value() && node.has_value()},
              {"log", lossy_utf8(folder.run_log().native())},
              {"node", path_or_null(node)},
              {"progress", std::move(progress)},
              {"running", running},
              {"script", path_or_null(script)},
              {"stopping", stopping}};
}

}  // namespace tessarin::bench
