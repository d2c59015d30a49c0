// The network half of one model file download: one GET (a range request when part of the file is on
// disk), the decision on the answer's status, and the body streamed into the ".part" file with progress
// reports, the cancel flag and a bound on silence. fetch_model_file (fetch_model_file.h) runs it on the
// blocking pool between the free-space check and the SHA-256 check.
//
// Blocking for the whole transfer (minutes to hours): call it only on the blocking pool.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "models/download_progress.h"
#include "models/http_client.h"

namespace tessarin::models {

// The running download's record and the road to the window. Every report sends a copy; the last one
// (done, cancelled or error) closes the reporter, so a download ends with exactly one final report.
// Used by one thread at a time.
class DownloadReporter {
 public:
  DownloadReporter(DownloadProgress record, DownloadProgressSink sink)
      : record_(std::move(record)), sink_(std::move(sink)) {}

  [[nodiscard]] DownloadProgress& record() { return record_; }
  void report() const {
    if (sink_) sink_(record_);
  }
  void report_last() {
    report();
    has_ended_ = true;
  }
  [[nodiscard]] bool has_ended() const { return has_ended_; }

 private:
  DownloadProgress record_;
  DownloadProgressSink sink_;
  bool has_ended_ = false;
};

struct TransferTimings {
  // How often the transfer looks at the cancel flag and the silence bound while no byte arrives.
  std::chrono::milliseconds tick_interval{250};
  // No byte (nor the answer's head) for this long ends the transfer with the stall message; the part
  // file stays, so the download can be resumed.
  std::chrono::milliseconds stall_limit{60'000};
};

struct TransferJob {
  std::string url;
  std::filesystem::path part;  // the ".part" file
  uint64_t existing = 0;       // bytes already in it; a Range request is sent when above 0
  uint64_t size = 0;           // the whole file's size; more bytes than this are refused
};

// "the server sent nothing for N seconds; the download can be resumed"
[[nodiscard]] std::string stall_message(std::chrono::milliseconds stall_limit);

// Runs the request and fills the part file; returns the bytes in it at the end of the body (which may
// fall short of `size`: the caller decides). Reports "downloading" once the part file is open and then
// as bytes arrive (kReportInterval apart). Failures, with what happens to the part file:
//   "could not reach {url}" (no answer; kept);
//   "the server resumed at the wrong offset ({content_range}); the partial file was removed, try again";
//   "the server could not resume this download; the partial file was removed, try again" (416);
//   "download failed: HTTP {code reason}" (any other status outside 2xx; kept);
//   "download cancelled" after reporting the "cancelled" phase (kept);
//   "the connection was interrupted (the download can be resumed)" (kept);
//   "the server sent more data than the manifest size; the file was removed";
//   the stall message (kept); the OS text of a failed open or write (kept).
[[nodiscard]] Result<uint64_t> transfer_to_part_file(const HttpClient& client, const TransferJob& job,
                                                     const std::atomic<bool>& cancel, DownloadReporter& reporter,
                                                     const TransferTimings& timings);

}  // namespace tessarin::models
