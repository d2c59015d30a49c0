// The records of the Activity tab: the six request counters and one entry of the activity log. Plain
// values; the Core keeps them behind their own locks and record_request (request_recorder.h) fills them.
// Both live in memory only and start empty at every program start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin::core {

struct RequestCounts {
  uint64_t status = 0;       // requests to /v1/status, whatever their outcome
  uint64_t pair_ok = 0;      // /v1/pair answered 200
  uint64_t pair_failed = 0;  // /v1/pair answered otherwise
  uint64_t plan_ok = 0;      // /v1/plan answered 200
  uint64_t plan_failed = 0;  // /v1/plan answered otherwise
  uint64_t denied = 0;       // any other path, and a 403 on the three paths above

  friend bool operator==(const RequestCounts&, const RequestCounts&) = default;
};

struct ActivityEntry {
  uint64_t at = 0;  // seconds since 1970, when it was recorded
  std::string origin;  // the Origin as sent, or kNoOrigin
  std::string path;
  uint16_t status = 0;
  uint64_t ms = 0;
  std::optional<std::string> request;  // the plan's request text, at most 200 characters

  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

// The origin recorded for a request that sent none (or one that cannot be shown).
inline constexpr std::string_view kNoOrigin = "(no origin)";

inline constexpr size_t kActivityLogLimit = 50;
inline constexpr size_t kRequestTextLimit = 200;  // characters

}  // namespace tessarin::core
