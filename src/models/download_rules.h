// The small rules of a model file download, apart from any network or disk: where the partial file
// lives, how a resumed answer's start is read, the refusal and free-space texts, the transfer rate and
// when a progress report is due.
// Pure functions and a value type: thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "models/manifest.h"

namespace tessarin::models {

// Added to the bytes still missing before a download may start, so the disk is not filled to the brim.
inline constexpr uint64_t kFreeSpaceMargin = 268'435'456;
// Progress reports while bytes arrive come at least this far apart (the first piece is always reported).
inline constexpr std::chrono::milliseconds kReportInterval{250};

// `final_path` with ".part" appended to its name: the partial download, resumed from its length.
[[nodiscard]] std::filesystem::path part_path(const std::filesystem::path& final_path);

// The first byte position of a partial answer from its Content-Range text: it must begin with "bytes "
// (exactly), and the part before the first "-" must be a decimal number (an optional "+", digits only,
// no overflow). Nothing otherwise.
[[nodiscard]] std::optional<uint64_t> content_range_start(std::string_view header);

// The Content-Range text as messages show it: empty when absent or when it holds a byte other than a tab
// or visible ASCII.
[[nodiscard]] std::string printable_header_text(const std::string* value);

// The three refusals of an entry that cannot be downloaded.
[[nodiscard]] Error not_released_error(const FileEntry& entry);   // "{name} is not released yet"
[[nodiscard]] Error missing_sha256_error(const FileEntry& entry);  // "no sha256 for {name}"
[[nodiscard]] Error missing_size_error(const FileEntry& entry);    // "no size for {name}"

// "Not enough free disk space: {name} needs {needed} GB more, {free} GB free." with both figures in
// units of 1,000,000,000 bytes, one digit after the point.
[[nodiscard]] std::string free_space_message(std::string_view name, uint64_t needed, uint64_t free);

// Bytes per second of a transfer: `bytes` over the elapsed time, taken as at least 0.001 s, truncated
// toward zero and saturating at the largest unsigned 64-bit value.
[[nodiscard]] uint64_t transfer_rate(uint64_t bytes, std::chrono::nanoseconds elapsed);

// Says when a report is due while bytes arrive: at the first piece, then once kReportInterval has
// passed since the last report.
class ReportThrottle {
 public:
  explicit ReportThrottle(MonoTime start) : last_report_(start - std::chrono::seconds(1)) {}
  // True (and the report time moves to `now`) when a report is due.
  [[nodiscard]] bool due(MonoTime now) {
    if (now - last_report_ < kReportInterval) return false;
    last_report_ = now;
    return true;
  }

 private:
  MonoTime last_report_;
};

// The free bytes of the volume that holds `folder` for this user, or nothing when they cannot be told.
[[nodiscard]] std::optional<uint64_t> volume_free_bytes(const std::filesystem::path& folder);

}  // namespace tessarin::models
