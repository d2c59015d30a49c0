/*
 * Runs one model file download as a coroutine and writes how it ended into the Core. download_file
 * gathers the Core's models folder, HTTP client and a progress sink for `id`, awaits
 * fetch_model_file, records the outcome in the download table, and sends a "changed" event. On
 * success it may also start the server, but only when the license is accepted, the base model is
 * verified and a start hook was given.
 */
#include "models/download_task.h"

#include <nlohmann/json.hpp>

#include "base/async/runtime.h"
#include "core/core.h"
#include "core/download_table.h"
#include "models/marker.h"
#include "models/model_files.h"

namespace tessarin::models {
namespace {

using core::DownloadPhase;

void record_outcome(core::Core& core, const std::string& id, const Result<std::filesystem::path>& outcome) {
  core.downloads.with([&](core::DownloadTable& table) {
    const auto slot = table.find(id);
    // An id missing from the table records nothing.
    if (slot == table.end()) return;
    auto& progress = slot->second.progress;
    if (outcome) {
      progress.phase = DownloadPhase::kDone;
      progress.error.reset();
      return;
    }
    // A kCancelled phase is kept and any other failure becomes kError; the message is stored in
    // both cases.
    if (progress.phase != DownloadPhase::kCancelled) progress.phase = DownloadPhase::kError;
    progress.error = outcome.error().message;
  });
}

}  // namespace

bool base_model_verified(const core::Core& core) {
  const auto base = find_manifest_entry(core, "base");
  // False when the manifest has no "base" entry.
  return base && is_verified(core.paths.models_dir, *base);
}

asio::awaitable<void> download_file(FileEntry entry, std::string id, std::shared_ptr<core::Core> core,
                                    core::CancelFlag cancel, asio::any_io_executor blocking,
                                    DownloadTaskOptions options) {
  // Arguments as named values: GCC 12 may destroy a temporary inside a co_await expression twice.
  std::filesystem::path models_dir = core->paths.models_dir;
  std::shared_ptr<const HttpClient> client = core->http_client;
  core::DownloadProgressSink report = core::download_progress_sink(core, id);
  const auto outcome = co_await fetch_model_file(std::move(entry), std::move(models_dir), std::move(client),
                                                 std::move(cancel), std::move(report), std::move(blocking),
                                                 options.fetch);
  record_outcome(*core, id, outcome);
  core->events("changed", nlohmann::json::object());
  if (!outcome) co_return;
  // Also after a file that was already verified: the running server then picks up an updated adapter.
  if (core::config_snapshot(*core).license_accepted && base_model_verified(*core) && options.start_server) {
    co_await options.start_server(core);
  }
}

}  // namespace tessarin::models
