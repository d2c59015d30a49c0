// Reads a request body as one JSON value through the program's JSON reader: a byte-order mark or nesting
// deeper than 128 levels is refused like any other text that is not JSON; duplicate keys: the last wins.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "bridge/http_types.h"

namespace tessarin::bridge {

// The parsed value, or the 400 reply {"error":"the body must be JSON"}.
[[nodiscard]] std::expected<nlohmann::json, Reply> parse_json_body(std::string_view body);

}  // namespace tessarin::bridge
