// The model and file commands: downloads, deletions, the model switch, starting and stopping the model
// server, and loading the model list again.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/command_support.h"
#include "app/commands.h"
#include "app/core_tasks.h"
#include "app/event_sink.h"
#include "base/async/runtime.h"
#include "core/base_model.h"
#include "core/download_table.h"
#include "core/download_task.h"
#include "core/model_list.h"
#include "core/model_selection.h"
#include "core/model_switch.h"
#include "core/state_snapshot.h"
#include "models/adapters.h"
#include "models/download_rules.h"
#include "models/marker.h"
#include "models/model_files.h"

namespace tessarin::app {
namespace {

// Puts a fresh "checking" slot with `cancel` under `id`, unless a download of it is under way. The check
// and the insert happen in one holding of the lock, so of two overlapping starts only one gets through.
bool claim_download_slot(core::Core& core, const std::string& id, const core::CancelFlag& cancel) {
  return core.downloads.with([&](core::DownloadTable& table) {
    if (const auto found = table.find(id); found != table.end() && models::is_busy(found->second.progress.phase)) {
      return false;
    }
    table.insert_or_assign(id, core::DownloadSlot{{id, core::DownloadPhase::kChecking, 0, 0, 0, std::nullopt}, cancel});
    return true;
  });
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The files whose loss changes what the model server runs: the base model and the built-in adapters.
bool serves_the_model(const std::string& id) {
  return id == "base" || models::adapter_by_manifest_id(id) != nullptr;
}

}  // namespace

asio::awaitable<CommandAnswer> start_download(CommandRequest request) {
  auto taken = take_core(request);
  if (!taken) co_return std::unexpected(taken.error());
  auto id = take_string_arg(request, "id");
  if (!id) co_return std::unexpected(id.error());
  std::shared_ptr<core::Core> core = std::move(*taken);

  auto entry = core::find_manifest_entry(*core, *id);
  if (!entry) co_return fail("no " + *id + " in the manifest");
  if (!entry->size || !entry->url || !entry->sha256) co_return fail(entry->name + " is not released yet");
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  if (!claim_download_slot(*core, *id, cancel)) co_return fail("already downloading");

  // Runs on by itself; it reports through "download" events and the slot, and sends "changed" at its end.
  spawn(co_await asio::this_coro::executor,
        core::download_file(std::move(*entry), *id, std::move(core), std::move(cancel), request.blocking));
  co_return nullptr;
}

asio::awaitable<CommandAnswer> cancel_download(CommandRequest request) {
  auto core = take_core(request);
  if (!core) co_return std::unexpected(core.error());
  auto id = take_string_arg(request, "id");
  if (!id) co_return std::unexpected(id.error());
  core::request_download_cancel(**core, *id);
  co_return nullptr;
}

asio::awaitable<CommandAnswer> delete_model(CommandRequest request) {
  auto taken = take_core(request);
  if (!taken) co_return std::unexpected(taken.error());
  auto id = take_string_arg(request, "id");
  if (!id) co_return std::unexpected(id.error());
  std::shared_ptr<core::Core> core = std::move(*taken);

  if (const auto entry = core::find_manifest_entry(*core, *id)) {
    // The download is not waited for: it sees the flag at its next piece of data.
    core::request_download_cancel(*core, *id);
    if (serves_the_model(*id)) {
      auto stop = stop_model_server(core);
      co_await std::move(stop);
    }
    const auto file = core->paths.models_dir / entry->file;
    remove_quietly(file);
    remove_quietly(models::marker_path(file));
    remove_quietly(models::part_path(file));
    core->downloads.with([&](core::DownloadTable& table) { table.erase(*id); });
  }
  core::emit(*core, core::Event::kChanged);
  // Without the downloaded update the server runs on with the built-in adapter, or none; without the
  // base model it stays stopped.
  if (models::adapter_by_manifest_id(*id) != nullptr && core::may_start_server(*core)) {
    auto start = start_model_server(core);
    co_await std::move(start);
  }
  co_return nullptr;
}

asio::awaitable<CommandAnswer> switch_model(CommandRequest request) {
  auto taken = take_core(request);
  if (!taken) co_return std::unexpected(taken.error());
  auto id = take_string_arg(request, "id");
  if (!id) co_return std::unexpected(id.error());
  std::shared_ptr<core::Core> core = std::move(*taken);

  const models::AdapterProfile* profile = models::adapter_by_id(*id);
  if (profile == nullptr) co_return fail("unknown model " + *id);
  if (core::bench_running(*core)) co_return fail("A benchmark is running. Stop it before switching models.");
  {
    // Plans hold this lock for a whole generation: the switch waits for a plan in progress, and plans
    // wait for the switch and the restart it causes.
    AsyncMutex::Guard guard = co_await core->model_lock.lock();
    auto apply = core::apply_model_switch(core, *profile);
    static_cast<void>(co_await std::move(apply));
  }
  // Also when the model was already selected; a shell without a tray icon ignores it.
  request.shell->set_tray_tooltip(tray_tooltip(core::selected_profile(*core).name));
  co_return core::state_snapshot(*core);
}

asio::awaitable<CommandAnswer> start_model(CommandRequest request) {
  auto taken = take_core(request);
  if (!taken) co_return std::unexpected(taken.error());
  std::shared_ptr<core::Core> core = std::move(*taken);
  if (const auto refusal = core::server_start_refusal(*core)) {
    co_return fail(*refusal == core::StartRefusal::kLicenceNotAccepted ? "accept the license first"
                                                                       : "download the base model first");
  }
  // A failed start is no refusal: it shows in the runtime status.
  auto start = start_model_server(core);
  co_await std::move(start);
  co_return nullptr;
}

asio::awaitable<CommandAnswer> stop_model(CommandRequest request) {
  auto taken = take_core(request);
  if (!taken) co_return std::unexpected(taken.error());
  auto stop = stop_model_server(std::move(*taken));
  co_await std::move(stop);
  co_return nullptr;
}

asio::awaitable<CommandAnswer> reload_manifest(CommandRequest request) {
  auto taken = take_core(request);
  if (!taken) co_return std::unexpected(taken.error());
  auto reload = core::reload_model_list(std::move(*taken), request.blocking);
  co_await std::move(reload);
  co_return nullptr;
}

}  // namespace tessarin::app
