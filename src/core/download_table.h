// The two ways into the Core's download table besides the start and delete commands: raising a file's
// cancel flag, and the progress callback through which a download reports. Each takes the table's lock
// once, only for its lookup and store, and never sends an event while holding it.
// Thread-safe: call from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "models/download_progress.h"

namespace tessarin::core {

using models::CancelFlag;
using models::DownloadPhase;
using models::DownloadProgress;
using models::DownloadProgressSink;

struct DownloadSlot {
  DownloadProgress progress;  // the latest report of this file's download
  CancelFlag cancel;          // false when the download starts
};

// File id -> slot. Empty at start and never saved; a slot stays after its download has ended.
using DownloadTable = std::map<std::string, DownloadSlot, std::less<>>;


struct Core;

// Raises the cancel flag of `id`'s slot, whatever its phase; nothing when there is no slot. No event:
// the download task reports the cancelled phase itself when it sees the flag.
void request_download_cancel(Core& core, std::string_view id);

// The progress callback of one download of `id`. Each call sends the "download" event with the record's
// JSON first and then stores the record in the slot, keeping the slot's cancel flag; a report for a file
// without a slot (deleted meanwhile) is sent but not stored. Holds the Core and its own copy of the id.
[[nodiscard]] DownloadProgressSink download_progress_sink(std::shared_ptr<Core> core, std::string id);

}  // namespace tessarin::core
