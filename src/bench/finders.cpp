/*
 * Locates the benchmark script and the Node.js program by probing the file system through an
 * environment lookup that is passed in, so a test can supply its own variables.
 * program_runner_search binds that lookup to the process environment and to the platform's
 * fallback Node.js path. Nothing is cached: each call checks the candidate paths again.
 */
#include "bench/finders.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/program_names.h"

namespace tessarin::bench {
namespace fs = std::filesystem;

namespace {

bool path_exists(const fs::path& path) {
  std::error_code ignored;
  // The error-code overload turns a path that cannot be checked into false instead of throwing.
  return fs::exists(path, ignored);
}

}  // namespace

RunnerSearch program_runner_search() {
  // Only read: the program never changes its own environment, so getenv is safe from any thread.
  EnvLookup environment = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return RunnerSearch{std::move(environment), fs::path(platform::kNodeFallback)};
}

std::optional<fs::path> find_bench_script(const EnvLookup& environment) {
  auto home = environment("USERPROFILE");
  if (!home) home = environment("HOME");
  if (!home) return std::nullopt;
  const fs::path base(*home);
  if (!base.is_absolute()) return std::nullopt;
  fs::path script = base / "tessarin-backend" / "tessai" / "bench" / "v3" / "local-bench.mjs";
  if (!path_exists(script)) return std::nullopt;
  return script;
}

std::optional<fs::path> find_node(const RunnerSearch& search) {
  if (const auto path = search.environment("PATH")) {
    std::string_view rest = *path;
    for (;;) {
      // Splits PATH at the platform separator; "/a::b" gives "/a", "" and "b", and only "/a" is
      // probed because the other two are not absolute.
      const size_t end = rest.find(platform::kSearchPathSeparator);
      const fs::path folder(rest.substr(0, end));
      if (folder.is_absolute()) {
        fs::path candidate = folder / platform::kNodeProgram;
        if (path_exists(candidate)) return candidate;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (search.node_fallback && path_exists(*search.node_fallback)) return search.node_fallback;
  return std::nullopt;
}

}  // namespace tessarin::bench
