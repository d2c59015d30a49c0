// Fetches one file of the model list into the models folder: resumes an earlier ".part" download with a
// range request, checks the free space before it asks the network, streams the body to disk (see
// download_transfer.h), checks the SHA-256 of the whole file, renames it into place and writes its
// ".verified" marker. It knows only the entry, the folder, the HTTP client, the cancel flag and the
// progress callback; download_task.h records the outcome in the Core.
//
// Every end sends exactly one final report: "done" (also for a file that was already verified),
// "cancelled", or "error" with the failure's message.
//
// A coroutine for the async runtime's workers: the transfer and the hash run on `blocking` (the blocking
// pool); the short file-system calls (metadata, deletions, free space, rename, marker) run in the task.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "models/download_progress.h"
#include "models/download_rules.h"
#include "models/download_transfer.h"
#include "models/http_client.h"
#include "models/manifest.h"

namespace tessarin::models {

struct FetchOptions {
  // The free bytes of the volume holding the folder; nothing skips the check.
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> free_space = volume_free_bytes;
  TransferTimings timings;
};

// Returns the final path. Failures (besides those of transfer_to_part_file), in the order checked:
//   the three refusals of download_rules.h (nothing touched);
//   the OS text when the models folder cannot be created, or a too long part file cannot be deleted;
//   the free-space message (part file kept);
//   "the download ended early ({written} of {size} bytes); it can be resumed" (kept);
//   the hash's error text (kept);
//   "SHA-256 mismatch for {name} (expected {expected}, got {actual}); the file was deleted";
//   the OS text of a failed rename (complete part file kept) or marker write (file in place, unproven).
// An exception from the transfer or the hash becomes a failure with its text.
[[nodiscard]] boost::asio::awaitable<Result<std::filesystem::path>> fetch_model_file(
    FileEntry entry, std::filesystem::path models_dir, std::shared_ptr<const HttpClient> client,
    CancelFlag cancel, DownloadProgressSink report, boost::asio::any_io_executor blocking,
    FetchOptions options = {});

}  // namespace tessarin::models
