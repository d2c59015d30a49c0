// Text helpers that count Unicode scalar values, not bytes. Input is expected to be valid UTF-8 (texts
// that came through the JSON reader are); on other bytes they never cut inside a sequence they can see.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessarin {

// The number of characters (Unicode scalar values) in `text`.
[[nodiscard]] size_t char_count(std::string_view text);

// The first `n` characters of `text`; all of it when it has `n` or fewer; empty when `n` is 0.
[[nodiscard]] std::string truncate_chars(std::string_view text, size_t n);

// True for the characters with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// `text` without White_Space characters at either end, removed as whole characters.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Decodes the character that starts at `text[i]` and advances `i` past it. Invalid bytes decode as
// U+FFFD, one for each maximal invalid subpart (the longest start of a valid sequence, or else one byte),
// as the Unicode standard recommends and browsers do: a sequence cut short is one U+FFFD, not one per byte.
[[nodiscard]] char32_t decode_utf8(std::string_view text, size_t& i);

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string& out, char32_t c);

// `bytes` as valid UTF-8: each maximal invalid subpart becomes one U+FFFD (see decode_utf8), so the result
// is never shorter than `bytes`. For file names and other bytes that are shown to the user or written
// into JSON.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace tessarin
