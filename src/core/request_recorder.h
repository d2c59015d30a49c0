// Records one bridge request: bumps the counter its path and status select, puts an entry at the front of
// the activity log (newest first, at most 50) and tells the page with the `request` event.
// Thread-safe: any bridge task may call it; each lock is taken alone and the event is sent after all of
// them are released.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/activity.h"
#include "core/core.h"

namespace tessarin::core {

// `request_text` is kept (cut to 200 characters) only while the setting show_requests is on. A 403 on a
// path other than /v1/status, /v1/pair and /v1/plan counts once in `denied`, like any other such path.
void record_request(Core& core, std::string_view origin, std::string_view path, uint16_t status, uint64_t ms,
                    std::optional<std::string_view> request_text = std::nullopt);

// Appends the entry as {"at","ms","origin","path","request","status"} to `array`; "request" is null when
// no text was kept.
void activity_entry_json(nlohmann::json& array, const ActivityEntry& entry);

// Forgets every stored request text; for a settings save with show_requests off.
void drop_request_texts(Core& core);

}  // namespace tessarin::core
