// The two ways into the Core's download table besides the start and delete commands: raising a file's
// cancel flag, and the progress callback through which a download reports. Each takes the table's lock
// once, only for its lookup and store, and never sends an event while holding it.
// Thread-safe: call from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/download_progress.h"

namespace tessarin::core {

struct Core;

// Raises the cancel flag of `id`'s slot, whatever its phase; nothing when there is no slot. No event:
// the download task reports the cancelled phase itself when it sees the flag.
void request_download_cancel(Core& core, std::string_view id);

// The progress callback of one download of `id`. Each call sends the "download" event with the record's
// JSON first and then stores the record in the slot, keeping the slot's cancel flag; a report for a file
// without a slot (deleted meanwhile) is sent but not stored. Holds the Core and its own copy of the id.
[[nodiscard]] DownloadProgressSink download_progress_sink(std::shared_ptr<Core> core, std::string id);

}  // namespace tessarin::core
