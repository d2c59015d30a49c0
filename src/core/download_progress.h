// The progress of one model file's download and the download table that keeps the latest progress of
// every file. A record travels to the window as the "download" event (download_progress_json) and is
// kept in the Core's `downloads` table, one slot per file id. The operations on the table live in
// download_table.h; this header holds only the records, so that the download code can name them
// without the Core.
// Plain values and a pure function: thread-safe. The cancel flag is the one value shared between
// threads without the table's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin::core {

enum class DownloadPhase {
  kChecking,     // accepted by the start command; the task has not reported yet
  kDownloading,  // the part file is open and bytes are arriving
  kVerifying,    // every byte is on disk and the SHA-256 is being computed
  kDone,
  kCancelled,    // stopped by the user; the part file is kept
  kError,
};

// "checking", "downloading", "verifying", "done", "cancelled", "error".
[[nodiscard]] std::string_view download_phase_name(DownloadPhase phase);

// Checking, downloading and verifying: while a slot holds one of them a second download of that file is
// refused.
[[nodiscard]] bool is_busy(DownloadPhase phase);

struct DownloadProgress {
  std::string id;  // the file's id in the model list
  DownloadPhase phase = DownloadPhase::kChecking;
  uint64_t downloaded = 0;     // bytes of the file on disk as of this report
  uint64_t total = 0;          // the file's size from the model list (0 in the start command's record)
  uint64_t bytes_per_sec = 0;  // rate of the current transfer; 0 until one has been computed
  std::optional<std::string> error;  // only after a failure or a cancel

  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// {"bytes_per_sec", "downloaded", "error" (text or null), "id", "phase", "total"}: a value tree, so the
// keys come out in this (ascending byte) order. The payload of the "download" event and the "progress"
// of a file in the state snapshot.
[[nodiscard]] nlohmann::json download_progress_json(const DownloadProgress& progress);

// Shared by the slot and the running download task: raised by request_download_cancel, read by the task
// while it transfers. Sequentially consistent loads and stores.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct DownloadSlot {
  DownloadProgress progress;  // the latest report of this file's download
  CancelFlag cancel;          // false when the download starts
};

// File id -> slot. Empty at start and never saved; a slot stays after its download has ended.
using DownloadTable = std::map<std::string, DownloadSlot, std::less<>>;

// The progress callback of one download.
using DownloadProgressSink = std::function<void(DownloadProgress)>;

}  // namespace tessarin::core
