// The one reader for JSON that comes from outside (files, the network, the page). Beyond the JSON grammar
// it always refuses a byte-order mark, a NUL byte and nesting deeper than kMaxJsonDepth, so that no input
// can crash the program; duplicate member names are refused on request and otherwise the last value wins.
// Reads in time linear in the text's length, so a large hostile body costs no more than its size.
// Thread-safe: keeps no state.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.h"

namespace tessarin {

inline constexpr int kMaxJsonDepth = 128;

enum class DuplicateKeys { kLastWins, kRefuse };

// Parses the whole text as one JSON value; only space, tab, line feed and carriage return may surround it.
// Failures carry a short description of where and why ("syntax error at byte 12: ...").
[[nodiscard]] Result<nlohmann::json> read_json(std::string_view text,
                                               DuplicateKeys duplicates = DuplicateKeys::kLastWins);

}  // namespace tessarin
