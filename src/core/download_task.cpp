#include "core/download_task.h"

#include <nlohmann/json.hpp>

#include "base/async/runtime.h"
#include "core/base_model.h"
#include "core/core.h"
#include "core/start_server.h"

namespace tessarin::core {
namespace {

void record_outcome(Core& core, const std::string& id, const Result<std::filesystem::path>& outcome) {
  core.downloads.with([&](DownloadTable& table) {
    const auto slot = table.find(id);
    if (slot == table.end()) return;
    auto& progress = slot->second.progress;
    if (outcome) {
      progress.phase = DownloadPhase::kDone;
      progress.error.reset();
      return;
    }
    if (progress.phase != DownloadPhase::kCancelled) progress.phase = DownloadPhase::kError;
    progress.error = outcome.error().message;
  });
}

}  // namespace

asio::awaitable<void> download_file(models::FileEntry entry, std::string id, std::shared_ptr<Core> core,
                                    models::CancelFlag cancel, asio::any_io_executor blocking,
                                    DownloadTaskOptions options) {
  // Arguments as named values: GCC 12 may destroy a temporary inside a co_await expression twice
  // [gcc12-coroutines].
  std::filesystem::path models_dir = core->paths.models_dir;
  std::shared_ptr<const models::HttpClient> client = core->http_client;
  models::DownloadProgressSink report = download_progress_sink(core, id);
  const auto outcome =
      co_await models::fetch_model_file(std::move(entry), std::move(models_dir), std::move(client), std::move(cancel),
                                        std::move(report), std::move(blocking), options.fetch);
  record_outcome(*core, id, outcome);
  emit(*core, Event::kChanged);
  if (!outcome) co_return;
  // Also after a file that was already verified: the running server then picks up an updated adapter.
  if (!may_start_server(*core)) co_return;
  if (options.start_server) {
    co_await options.start_server(core);
  } else {
    // Named values: GCC 12 may destroy a temporary inside a co_await expression twice. [gcc12-coroutines]
    std::shared_ptr<Core> starting = core;
    runtime::ServerControlOptions defaults;
    co_await start_server(std::move(starting), std::move(defaults));
  }
}

}  // namespace tessarin::core
