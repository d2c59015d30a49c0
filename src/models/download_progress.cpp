/*
 * Names download phases, tells which of them block a second download, and turns a progress record
 * into the event's JSON.
 */
#include "models/download_progress.h"

namespace tessarin::models {

std::string_view download_phase_name(DownloadPhase phase) {
  switch (phase) {
    case DownloadPhase::kChecking: return "checking";
    case DownloadPhase::kDownloading: return "downloading";
    case DownloadPhase::kVerifying: return "verifying";
    case DownloadPhase::kDone: return "done";
    case DownloadPhase::kCancelled: return "cancelled";
    case DownloadPhase::kError: return "error";
  }
  // Reached only for a value outside the enumerators, which is named as an error.
  return "error";
}

bool is_busy(DownloadPhase phase) {
  return phase == DownloadPhase::kChecking || phase == DownloadPhase::kDownloading ||
         phase == DownloadPhase::kVerifying;
}

nlohmann::json download_progress_json(const DownloadProgress& progress) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = progress.id;
  out["phase"] = download_phase_name(progress.phase);
  out["downloaded"] = progress.downloaded;
  // total is copied as it is, so the start command's record shows 0.
  out["total"] = progress.total;
  out["bytes_per_sec"] = progress.bytes_per_sec;
  // null when the record carries no error text.
  out["error"] = progress.error ? nlohmann::json(*progress.error) : nlohmann::json(nullptr);
  return out;
}

}  // namespace tessarin::models
