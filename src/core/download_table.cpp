/*
 * Raises a file's cancel flag and builds the progress callback of one download; each reaches the
 * Core's download table only inside one downloads.with call.
 */
#include "core/download_table.h"

#include "core/core.h"

namespace tessarin::core {

void request_download_cancel(Core& core, std::string_view id) {
  core.downloads.with([&](DownloadTable& table) {
    // A missing id and a slot with no flag pointer both leave the table untouched.
    if (auto slot = table.find(id); slot != table.end() && slot->second.cancel) {
      slot->second.cancel->store(true, std::memory_order_seq_cst);
    }
  });
}

DownloadProgressSink download_progress_sink(std::shared_ptr<Core> core, std::string id) {
  return [core = std::move(core), id = std::move(id)](DownloadProgress progress) {
    // Sent before the table lock is taken, so the sink never runs under it.
    emit(*core, Event::kDownload, download_progress_json(progress));
    core->downloads.with([&](DownloadTable& table) {
      if (auto slot = table.find(id); slot != table.end()) slot->second.progress = std::move(progress);
    });
  };
}

}  // namespace tessarin::core
