#include "core/core.h"

#include <cerrno>
#include <cstdlib>

#include "base/async/runtime.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/stderr_line.h"
#include "core/config_file.h"
#include "core/migration.h"
#include "core/server_link.h"
#include "models/http_client.h"
#include "models/manifest.h"
#include "runtime/model_server.h"

namespace tessarin::core {
namespace {

// Moves an unusable config.json out of the way to the first free name of config.json.bad,
// config.json.bad.1, config.json.bad.2, ...: a file kept from an earlier start may hold the user's
// pairings and settings too, so it is never replaced.
void keep_aside(const std::filesystem::path& path) {
  for (unsigned n = 0;; ++n) {
    std::filesystem::path bad = path;
    bad += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
    const auto moved = rename_without_replacing(path, bad);
    if (moved || moved.error() != EEXIST) return;
  }
}

// The start-up Config: the file's, or the defaults. A file that is there but unusable (a FIFO or a
// folder included) is kept aside before the defaults replace it, so the user's pairings and settings
// can be recovered.
Config load_config(const std::filesystem::path& path) {
  // Only a missing file is a first start; any other failure means a file is there that we could not use.
  const auto bytes = read_whole_file(path);
  if (!bytes && bytes.error() == ENOENT) return Config{};
  if (bytes) {
    if (auto config = read_config(*bytes)) return std::move(*config);
  }
  keep_aside(path);
  return Config{};
}

// A start-up failure that the program cannot live with. Other threads may be running, so the process
// ends without running destructors.
[[noreturn]] void stop_start_up(std::string_view message) {
  write_stderr_line(message);
  std::_Exit(101);
}

// Without an executor the status forwarder could not run: a defect of the caller.
void require_executor(const CoreInputs& inputs) {
  if (!inputs.executor) stop_start_up("create_core needs the async runtime's executor");
}

}  // namespace

std::shared_ptr<Core> create_core(CoreInputs inputs) {
  require_executor(inputs);
  auto core = std::make_shared<Core>();
  core->paths.data_dir = inputs.data_dir;
  core->paths.models_dir = inputs.data_dir / "models";
  core->paths.logs_dir = inputs.data_dir / "logs";
  core->paths.llama_dir = std::move(inputs.llama_dir);
  core->paths.adapters_dir = inputs.resource_dir / "adapters";
  core->app_version = std::move(inputs.app_version);
  core->config_path = inputs.data_dir / "config.json";
  core->events = std::move(inputs.events);

  // Failures show later, where a file is written there. The data folder holds the paired sites: keep it
  // to its owner.
  std::error_code ignored;
  const bool data_dir_is_new = !std::filesystem::exists(core->paths.data_dir, ignored);
  std::filesystem::create_directories(core->paths.models_dir, ignored);
  std::filesystem::create_directories(core->paths.logs_dir, ignored);
  if (data_dir_is_new) {
    std::filesystem::permissions(core->paths.data_dir, std::filesystem::perms::owner_all, ignored);
  }

  core->config_writer = std::make_shared<ConfigWriter>(
      [path = core->config_path](const std::string& text) { return save_config_text(path, text); });
  core->blocking_executor = inputs.blocking ? inputs.blocking : inputs.executor;
  Config config = load_config(core->config_path);
  if (config.schema < kConfigSchema) {
    migrate_config(config);
    report_config_save(core->config_writer->saved_blocking(core->config_writer->submit(config_text(config))));
  }
  core->config.with([&](Config& live) { live = std::move(config); });

  auto manifest = models::parse_manifest(models::builtin_manifest());
  if (!manifest) stop_start_up("bundled manifest is valid");
  core->manifest.with([&](models::Manifest& live) { live = std::move(*manifest); });

  auto client = models::HttpClient::create({.user_agent = "Tessarin-Desktop/" + core->app_version,
                                            .connect_timeout = std::chrono::seconds(20),
                                            .ca_file_for_testing = {}});
  if (!client) stop_start_up("http client");
  core->http_client = std::move(*client);

  // The window starts closed; the code is there so the page can show one as soon as it opens.
  core->pairing.with([](PairingWindow& window) { window = initial_pairing_window(MonoClock::now()); });

  // Stopped, no endpoint, no stop signal, counter 0. The hook and the forwarder hold the Core weakly, so
  // that neither keeps it alive.
  core->model_server = std::make_shared<runtime::ModelServer>();
  core->model_server->launch_failure_hook.with(
      [weak = std::weak_ptr<Core>(core)](runtime::LaunchFailureHook& hook) {
        hook = [weak](std::string_view variant) { on_backend_failed(weak, variant); };
      });
  // Subscribed now, so the initial stopped is not a change.
  spawn(inputs.executor, forward_runtime_changes(core, core->model_server->status.subscribe()));
  return core;
}

std::shared_ptr<Core> create_core_blocking(CoreInputs inputs) {
  require_executor(inputs);
  const asio::any_io_executor executor = inputs.executor;
  auto make = [](CoreInputs given) -> asio::awaitable<std::shared_ptr<Core>> {
    co_return create_core(std::move(given));
  };
  return block_on(executor, make(std::move(inputs)));
}

Config config_snapshot(const Core& core) {
  return core.config.with([](const Config& config) { return config; });
}

void report_config_save(const Result<void>& saved) {
  if (!saved) write_stderr_line("could not save config: " + saved.error().message);
}

asio::awaitable<void> save_changed_config(std::shared_ptr<Core> core, uint64_t ticket) {
  auto saving = core->config_writer->saved(ticket);
  report_config_save(co_await std::move(saving));
}

bool bench_running(const Core& core) {
  return core.run_key_digest.with([](const std::optional<std::string>& digest) { return digest.has_value(); });
}

void set_run_key_digest(Core& core, std::string digest) {
  core.run_key_digest.with([&](std::optional<std::string>& stored) { stored = std::move(digest); });
}

void clear_run_key(Core& core, std::string_view run_key) {
  const std::string digest = sha256_hex(run_key);
  core.run_key_digest.with([&](std::optional<std::string>& stored) {
    if (stored == digest) stored.reset();
  });
}

std::optional<uint16_t> bridge_port(const Core& core) {
  return core.bridge_port.with([](const std::optional<uint16_t>& port) { return port; });
}

}  // namespace tessarin::core
