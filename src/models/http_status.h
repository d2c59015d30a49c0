// How an HTTP status is written in messages: the code, one blank and its standard reason phrase
// ("404 Not Found"), or "<unknown status code>" in place of the phrase for a code without one.
// The phrases are those of RFC 9110 and the IANA status code registry (so 413 is "Content Too Large").
// Thread-safe: pure function.
#pragma once

#include <string>
#include <string_view>

namespace tessarin::models {

// The standard reason phrase of `code`, or empty when it has none.
[[nodiscard]] std::string_view http_reason_phrase(long code);

// "<code> <reason phrase>" or "<code> <unknown status code>".
[[nodiscard]] std::string http_status_text(long code);

}  // namespace tessarin::models
