// Where the benchmark runner lives on this computer: the maker's script in the user's own checkout under
// the home folder, and Node.js to run it. Both are looked up anew on every call, nothing is cached.
// Thread-safety: no state; safe from any thread as long as the lookup is.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessarin::bench {

// The value of an environment variable, nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct RunnerSearch {
  EnvLookup environment;
  // Where Node.js is taken from when no folder of PATH has it; nothing: no such place.
  std::optional<std::filesystem::path> node_fallback;
};

// The program's own environment (only read) and the platform's Node.js location.
[[nodiscard]] RunnerSearch program_runner_search();

// USERPROFILE, or HOME when USERPROFILE is not set, joined with
// tessarin-backend/tessai/bench/v3/local-bench.mjs, when that path exists (as anything). A home that is
// not an absolute path finds nothing: the runner is started in the script's folder, where a relative
// script path would name another file.
[[nodiscard]] std::optional<std::filesystem::path> find_bench_script(const EnvLookup& environment);

// The first absolute folder of PATH (split at ':') in which `node` exists, else the fallback when it
// exists. Empty and relative entries are skipped: the runner's working folder differs from ours, so a
// relative program path would be looked up in the wrong place.
[[nodiscard]] std::optional<std::filesystem::path> find_node(const RunnerSearch& search);

}  // namespace tessarin::bench
