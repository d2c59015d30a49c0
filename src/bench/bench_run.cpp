#include "bench/bench_run.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/runtime.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/random.h"
#include "base/utf8.h"
#include "bench/app_info.h"
#include "bench/bench.h"
#include "bench/bench_folder.h"
#include "core/core.h"
#include "core/events.h"
#include "core/model_selection.h"
#include "core/state_snapshot.h"

namespace tessarin::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t kRunKeyBytes = 32;

struct StartedRun {
  std::shared_ptr<const platform::ChildProcess> runner;
  std::string key;
};

// Gives the Bench back (idle) unless the start went through, whatever way the start is left.
class Reservation {
 public:
  explicit Reservation(Bench& bench) : bench_(bench) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() {
    if (!is_kept_) bench_.process.with([](std::optional<BenchProcess>& process) { process.reset(); });
  }
  void keep(BenchProcess running) {
    bench_.process.with([&](std::optional<BenchProcess>& process) { process = std::move(running); });
    is_kept_ = true;
  }

 private:
  Bench& bench_;
  bool is_kept_ = false;
};

std::vector<std::pair<std::string, std::string>> runner_environment(core::Core& core, uint16_t port,
                                                                    const BenchFolder& folder,
                                                                    const std::string& key) {
  const json app = bench_app_info(core::state_snapshot(core), read_llama_tag(core.paths.llama_dir));
  return {{"TESS_BENCH_URL", "http://127.0.0.1:" + std::to_string(port) + "/v1/bench/plan"},
          {"TESS_BENCH_KEY", key},
          {"TESS_BENCH_PROGRESS", folder.progress().native()},
          {"TESS_BENCH_STOP", folder.stop().native()},
          {"TESS_BENCH_APP", app.dump(-1, ' ', false, json::error_handler_t::replace)}};
}

// Removes what a former run left that would mislead this one: its progress record, a record it left
// half-written, and a stop request. Failures do not matter (usually the file is not there).
void clear_leftovers(const BenchFolder& folder) {
  for (const fs::path& path : {folder.progress(), folder.progress_temporary(), folder.stop()}) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

Result<StartedRun> prepare_and_start(core::Core& core, const Bench& bench) {
  const auto script = find_bench_script(bench.search.environment);
  const auto node = find_node(bench.search);
  if (!script || !node) return fail("the benchmark needs the Tessarin repository and Node.js on this computer");
  if (!std::holds_alternative<runtime::ServerReady>(core::read_runtime_status(core))) {
    return fail("start Vexil first (Overview \u2192 Start), then run the benchmark");
  }
  const auto port = core::bridge_port(core);
  if (!port) return fail("the website bridge is not running");

  const BenchFolder folder(core.paths.data_dir);
  std::error_code created;
  fs::create_directories(folder.dir, created);
  if (created) {
    return fail("could not create " + lossy_utf8(folder.dir.native()) + ": " + os_error_text(created.value()));
  }
  clear_leftovers(folder);
  // One open file for both streams, so that their lines interleave instead of overwriting each other.
  auto output = platform::open_child_output(folder.run_log(), platform::OutputMode::kTruncate);
  if (!output) return fail("could not write the run log: " + output.error().message);
  auto errors = platform::duplicate_descriptor(output->get());
  if (!errors) return std::unexpected(errors.error());

  std::string key = random_hex(kRunKeyBytes);
  platform::ChildSpec spec{*node, {script->native()}, runner_environment(core, *port, folder, key),
                           script->parent_path(), output->get(), errors->get()};
  core::set_run_key_digest(core, sha256_hex(key));
  auto runner = platform::ChildProcess::start(spec);
  if (!runner) {
    core::clear_run_key(core, key);
    return fail("could not start Node.js: " + runner.error().message);
  }
  return StartedRun{std::make_shared<const platform::ChildProcess>(std::move(*runner)), std::move(key)};
}

}  // namespace

Result<void> bench_start(const std::shared_ptr<core::Core>& core, const std::shared_ptr<Bench>& bench,
                         const boost::asio::any_io_executor& executor) {
  const bool is_reserved = bench->process.with([](std::optional<BenchProcess>& process) {
    if (process) return false;
    process = BenchProcess{};
    return true;
  });
  if (!is_reserved) return fail("a benchmark is already running");
  Reservation reservation(*bench);

  auto started = prepare_and_start(*core, *bench);
  if (!started) return std::unexpected(started.error());
  reservation.keep(BenchProcess{static_cast<uint32_t>(started->runner->pid()), started->runner});
  core::emit(*core, core::Event::kChanged);
  spawn(executor, watch_bench_run(std::move(started->runner), core, std::move(started->key), bench));
  return {};
}

boost::asio::awaitable<void> watch_bench_run(std::shared_ptr<const platform::ChildProcess> runner,
                                             std::shared_ptr<core::Core> core, std::string run_key,
                                             std::shared_ptr<Bench> bench) {
  // A failed wait ends the watch as well: the runner is then killed when it is released below, so no run
  // outlives its clean-up. [gcc12-coroutines] the awaitable is made first.
  auto ended = runner->wait();
  static_cast<void>(co_await std::move(ended));
  core::clear_run_key(*core, run_key);
  // Before the Bench turns idle: from then on a new run may start and be asked to stop, and its stop
  // request must not be removed here.
  std::error_code ignored;
  fs::remove(BenchFolder(core->paths.data_dir).stop(), ignored);
  bench->process.with([](std::optional<BenchProcess>& process) { process.reset(); });
  core::emit(*core, core::Event::kChanged);
}

Result<void> bench_stop(const core::Core& core, const Bench& bench) {
  const bool is_active = bench.process.with([](const std::optional<BenchProcess>& process) { return process.has_value(); });
  if (!is_active) return {};
  const BenchFolder folder(core.paths.data_dir);
  // Written in place, not renamed into place: the runner only asks whether the file is there, and calls
  // at once (a double click) must all succeed.
  auto written = overwrite_file(folder.stop(), "stop", fs::perms::owner_read | fs::perms::owner_write);
  if (!written) return fail("could not ask the run to stop: " + written.error().message);
  return {};
}

void bench_kill(const Bench& bench) {
  const auto runner = bench.process.with([](const std::optional<BenchProcess>& process) {
    return process ? process->child : nullptr;
  });
  // Holding the reference keeps the runner unreaped, so the group still belongs to it.
  if (runner) runner->kill_group();
}

}  // namespace tessarin::bench
