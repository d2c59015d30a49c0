/*
 * Turns the settings into a launch plan and hands it to launch_server; the model descriptor is
 * looked up on the blocking executor and is recorded as running only through the callback passed
 * to the launch.
 */
#include "core/start_server.h"

#include <boost/asio/this_coro.hpp>

#include "core/core.h"
#include "core/model_list.h"
#include "core/model_selection.h"
#include "models/marker.h"
#include "models/model_files.h"
#include "runtime/server_builds.h"
#include "runtime/token_counting.h"

namespace tessarin::core {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kLogFileName = "llama-server.log";

}  // namespace

asio::awaitable<void> start_server(std::shared_ptr<Core> core, runtime::ServerControlOptions options) {
  const auto base = find_manifest_entry(*core, "base");
  // A missing or unverified base file ends the start before the token cache or the running model
  // is touched.
  if (!base || !models::is_verified(core->paths.models_dir, *base)) co_return;

  const Settings sizes = config_snapshot(*core).settings;
  runtime::clear_token_cache(core->token_cache);
  // Off this thread: a website's model switch starts the server from the bridge's.
  auto lookup = settings_model_descriptor_off_thread(core, core->blocking_executor);
  ModelDescriptor model = co_await std::move(lookup);
  // Copied out before the descriptor is moved into the callback below.
  std::optional<std::filesystem::path> adapter_path = model.adapter_path;

  // A second config read: runtime, vulkan_failed and gpu_layers come from it, while threads and
  // ctx_size come from the earlier one.
  const Config choice = config_snapshot(*core);
  const std::vector<std::string> available = runtime::available_variants(core->paths.llama_dir);
  runtime::LaunchPlan plan{
      .candidates = runtime::server_candidates(core->paths.llama_dir, available, choice.settings.runtime,
                                               choice.vulkan_failed, choice.settings.gpu_layers),
      .model_path = core->paths.models_dir / base->file,
      .log_path = core->paths.logs_dir / kLogFileName,
      .adapter_path = std::move(adapter_path),
      .threads = sizes.threads,
      .ctx_size = sizes.ctx_size};

  // Recorded under the control lock, so that with overlapping starts the recorded model is the one
  // whose plan was launched last.
  std::function<void()> record_model = [core, model = std::move(model)] {
    // Assigns a copy, leaving the captured descriptor intact.
    core->running_model.with([&](std::optional<ModelDescriptor>& running) { running = model; });
  };
  std::shared_ptr<runtime::ModelServer> server = core->model_server;
  // The supervisor gets this coroutine's executor, not the blocking one.
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  co_await runtime::launch_server(std::move(server), std::move(plan), std::move(executor), std::move(options),
                         std::move(record_model));
}

}  // namespace tessarin::core
