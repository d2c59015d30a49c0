// The one reader for JSON that comes from outside (files, the network, the page). Beyond the JSON grammar
// it always refuses a byte-order mark, a NUL byte and nesting deeper than kMaxJsonDepth, so that no input
// can crash the program; duplicate member names are refused on request and otherwise the last value wins.
// Reads in time linear in the text's length, so a large hostile body costs no more than its size.
// Thread-safe: keeps no state.
#pragma once

#include <initializer_list>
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

// read_json() of a text whose top level is an object, with the values of the top-level members named in
// `ignored` read as null without being looked into, for a large member the caller never uses (the model
// server echoes its settings, a grammar of some 130 kB included, in every completion answer). Such a
// value is only followed to its end, through its strings and nesting (no deeper than kMaxJsonDepth);
// the rest of the text is read by every rule of read_json(). When the quick walk over the top level does
// not find its way (or meets a member name written with escapes), or the rest is refused, the whole text
// is read by read_json().
[[nodiscard]] Result<nlohmann::json> read_json_ignoring(std::string_view text,
                                                        std::initializer_list<std::string_view> ignored);

}  // namespace tessarin
