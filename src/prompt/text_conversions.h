// The conversions that turn the JSON values of a plan request into prompt text. They follow the rules of
// the script language of the simulator page that sends the request (its String and Number conversions,
// trim and trimEnd, and number-to-decimal text), so that the model sees the request as the page meant it.
// Pure functions: they keep no state, report no error and may run on any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin::prompt {

// String(value): null, true, false; numbers by js_number_to_string; strings unchanged; arrays as their
// elements' texts joined with "," (null elements empty); objects "[object Object]".
[[nodiscard]] std::string js_string(const nlohmann::json& value);

// One text per element of `elements` (a JSON array): empty for null, else js_string of the element.
[[nodiscard]] std::vector<std::string> js_array_strings(const nlohmann::json& elements);

// Number-to-String with radix 10: the shortest digits that read back as `x`, in the script's four forms
// (integer, fixed, "0.000ddd", exponent). Both zeros give "0".
[[nodiscard]] std::string js_number_to_string(double x);

// Number(value): null and false 0, true 1, strings by js_string_to_number, arrays through their text,
// objects NaN. Integers of any size go through the nearest double first.
[[nodiscard]] double js_to_number(const nlohmann::json& value);

// Number(text): trimmed; empty gives +0; "0x"/"0o"/"0b" integers (no sign); an optional sign before
// "Infinity" or a decimal literal; anything else NaN.
[[nodiscard]] double js_string_to_number(std::string_view text);

// `text` without script white space at both ends / at the end. The set includes U+FEFF, not U+0085.
[[nodiscard]] std::string_view js_trim(std::string_view text);
[[nodiscard]] std::string_view js_trim_end(std::string_view text);

// `text` without strip white space at both ends: the script set without U+FEFF, plus U+001C to U+001F
// and U+0085. Used for the fixed system text and the finished user text.
[[nodiscard]] std::string_view strip_whitespace(std::string_view text);

}  // namespace tessarin::prompt
