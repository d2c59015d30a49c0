// The progress of one model file's download. A record travels to the window as the "download" event
// (download_progress_json) and is kept in the Core's `downloads` table, one slot per file id
// (core/download_table.h).
// Plain values and a pure function: thread-safe. The cancel flag is the one value shared between
// threads without the table's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin::models {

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

// Shared by the table's slot and the running download task: raised by core::request_download_cancel,
// read by the task while it transfers. Sequentially consistent loads and stores.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The progress callback of one download.
using DownloadProgressSink = std::function<void(DownloadProgress)>;

}  // namespace tessarin::models
